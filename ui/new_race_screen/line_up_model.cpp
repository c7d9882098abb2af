#include "ui/new_race_screen/line_up_model.h"

namespace korvelin {

LineUpModel::LineUpModel(QObject* parent)
    : QObject(parent)
{ }

LineUpModel::~LineUpModel() = default;

bool LineUpModel::editorOpen() const
{
    return false;
}

bool LineUpModel::canCommitEditor() const
{
    return false;
}

void LineUpModel::commitEditor()
{ }

} // namespace korvelin
