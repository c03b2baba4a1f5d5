// One pin of a module instance, as the host sees it.
//
// Pins exist only as elements of the instance's pin array, built by SEModule_base::Open. Inward a
// pin applies status changes that arrive as host events (ApplyStatus); outward it reports a
// status to the host at a sample time (SendStatus). Modules read the fields directly.
#pragma once

#include <cstdint>

#include "se_sdk/se_abi.h"

class SEModule_base;

class SEPin {
public:
    SEPin() = default;
    SEPin(const SEPin&) = delete;
    SEPin& operator=(const SEPin&) = delete;
    virtual ~SEPin();

    // Binds the pin; its status becomes PIN_STATIC. Called by Open only.
    void Init(SEModule_base* owner, int32_t pinIndex, int32_t dataType, void* moduleVariable);

    // Stores `newStatus`, writes `value` into the module variable as data_type says, tells the
    // module (PinStatusChanged), and falls back to PIN_STATIC if `newStatus` is PIN_ONE_CHANGE.
    void ApplyStatus(int32_t newStatus, int32_t value);

    // Tells the host that this pin's status is `pinStatus` from `sampleTime` on. Reports carry
    // `index`, which for an extra pin is that of the last described pin.
    void SendStatus(uint32_t sampleTime, int32_t pinStatus);

    void* variable = nullptr;         // the module variable this pin feeds
    SEModule_base* module = nullptr;  // owning instance, not owned
    int32_t index = 0;                // index under which the pin reports to the host
    int32_t status = PIN_STATIC;      // PIN_ constant, or whatever the host sent
    int32_t data_type = DATA_AUDIO;   // DATA_ constant, or whatever the module described
};
