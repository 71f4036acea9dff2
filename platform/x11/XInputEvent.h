#pragma once
// An X event as Qt passes it on (an xcb_generic_event_t), read where the X
// protocol and its XInput 2 extension put each field: the core events that
// InputOrder and EventLog look at, and the XInput 2 events, which come as
// GenericEvent with a type of their own. Read byte by byte, since the event
// need not be aligned for the fields.

#include <cstdint>
#include <cstring>

// Core event types.
inline constexpr int kEnterNotify = 7;
inline constexpr int kMotionNotify = 6;
inline constexpr int kExpose = 12;
inline constexpr int kPropertyNotify = 28;
inline constexpr int kGenericEvent = 35;
// The mode of an EnterNotify that ends a grab.
inline constexpr int kNotifyUngrab = 2;

// XInput 2 event types.
inline constexpr int kXiDeviceChanged = 1;
inline constexpr int kXiKeyPress = 2;
inline constexpr int kXiKeyRelease = 3;
inline constexpr int kXiButtonPress = 4;
inline constexpr int kXiButtonRelease = 5;
inline constexpr int kXiMotion = 6;
inline constexpr int kXiEnter = 7;
inline constexpr int kXiLeave = 8;
inline constexpr int kXiRawKeyPress = 13;  // the first raw event

class XInputEvent {
public:
    explicit XInputEvent(const void* message) : bytes_(static_cast<const uint8_t*>(message)) {}

    // The core type, without the bit of an event sent by another client.
    int Type() const { return bytes_[0] & 0x7f; }
    bool IsXInput() const { return Type() == kGenericEvent; }

    // Of a core event: its detail byte (a key code, a button, how a
    // crossing came about), and for key, button, motion and crossing
    // events the server time and a crossing's mode.
    int CoreDetail() const { return bytes_[1]; }
    uint32_t CoreTime() const { return Read<uint32_t>(4); }
    int CrossingMode() const { return bytes_[30]; }

    // Of an XInput 2 event: its own type, the device, the server time.
    int XiType() const { return Read<uint16_t>(8); }
    int Device() const { return Read<uint16_t>(10); }
    uint32_t Time() const { return Read<uint32_t>(12); }
    // Of a key or button event: the key code or button, and the device it
    // came from (the device itself, or for a master's event its slave).
    uint32_t Detail() const { return Read<uint32_t>(16); }
    int Source() const { return Read<uint16_t>(56); }
    // Of a DeviceChanged event: the device whose classes the master now
    // has, and why they changed.
    int ChangedSource() const { return Read<uint16_t>(18); }
    int ChangeReason() const { return bytes_[20]; }

private:
    template <class T>
    T Read(int offset) const {
        T value;
        std::memcpy(&value, bytes_ + offset, sizeof value);
        return value;
    }

    const uint8_t* bytes_;
};
