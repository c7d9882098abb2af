#pragma once
// The cloud client's held room for tests: set as the room loop sets it after a fetch.

#include "services/cloud/cloud_rooms.h"

#include <optional>
#include <utility>

namespace korvelin {

class CloudRoomsTestAccess {
public:
    explicit CloudRoomsTestAccess(CloudRooms& rooms)
        : m_rooms(rooms)
    { }
    void setRoom(std::optional<HostedRoom> room) { m_rooms.setRoom(std::move(room)); }

private:
    CloudRooms& m_rooms;
};

} // namespace korvelin
