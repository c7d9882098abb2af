/*
 * Gives the abstract Bluetooth central's destructor its one out-of-line definition.
 */
#include "platform/ble_central.h"

namespace korvelin::platform {

BleCentral::~BleCentral() = default;

} // namespace korvelin::platform
