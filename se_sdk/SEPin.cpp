/*
 * Carries pin status both ways: an incoming one updates the module variable or goes to the host,
 * then reaches the module; an outgoing one leaves through AskHost. Both need the owner set by
 * Init.
 */
#include "se_sdk/SEPin.h"

#include <cstring>

#include "se_sdk/SEModule_base.h"

SEPin::~SEPin() = default;

void SEPin::Init(SEModule_base* owner, int32_t pinIndex, int32_t dataType, void* moduleVariable) {
    module = owner;
    index = pinIndex;
    data_type = dataType;
    variable = moduleVariable;
    status = PIN_STATIC;
}

void SEPin::ApplyStatus(int32_t newStatus, int32_t value) {
    status = newStatus;
    switch (data_type) {
        case DATA_INT16: {
            // Wraps rather than clamps: 65537 (0x10001) stores 1, and -1 stores 0xFFFF, which an
            // int16_t reads as -1.
            const auto low = static_cast<uint16_t>(static_cast<uint32_t>(value) & 0xFFFFU);
            std::memcpy(variable, &low, sizeof low);
            break;
        }
        case DATA_HOST_DELIVERED:
            module->AskHost(HOST_DELIVER_VALUE, index, value, nullptr, 0.0F);
            break;
        case DATA_BOOL: {
            const uint8_t flag = value != 0 ? 1 : 0;
            std::memcpy(variable, &flag, sizeof flag);
            break;
        }
        case DATA_WORD32:
            std::memcpy(variable, &value, sizeof value);
            break;
        default:  // DATA_AUDIO: the host owns the buffer pointer; unknown types write nothing
            break;
    }
    // Must follow the write, so the module finds the new value, and precede the reset, so it still
    // sees PIN_ONE_CHANGE.
    module->PinStatusChanged(this);
    if (newStatus == PIN_ONE_CHANGE) {
        status = PIN_STATIC;
    }
}

// Without a host callback the report is dropped, since AskHost then returns 0.
void SEPin::SendStatus(uint32_t sampleTime, int32_t pinStatus) {
    // The interface carries the sample time in the pointer argument.
    module->AskHost(HOST_SET_PIN_STATUS, index, pinStatus,
                    reinterpret_cast<void*>(static_cast<uintptr_t>(sampleTime)), 0.0F);
}
