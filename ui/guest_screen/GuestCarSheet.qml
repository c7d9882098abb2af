import QtQuick
import Korvelin.Components.Core
import Korvelin.HostScreen as Host
import Korvelin.GuestScreen

// The race view's car change: the race car picker over the account's online garage,
// changing the own car in the room.
Host.RaceCarPicker {
    id: sheet

    // { raceId, entryId, carId }, read when the sheet opened.
    required property var change

    raceId: change.raceId ?? ""
    entryId: change.entryId ?? ""
    selectedCarId: change.carId ?? ""
    title: picker.sheetTitle
    pickerModel: GuestCarPickerModel {
        id: picker
        cloud: sheet.cloud
        raceId: sheet.raceId
        entryId: sheet.entryId
        selectedCarId: sheet.selectedCarId
    }
    onFinished: Routes.closeTop()
}
