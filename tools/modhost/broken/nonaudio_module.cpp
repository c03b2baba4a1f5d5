// Modules with non-audio pins and extra pins, written on the framework as an author would, for
// the validator's own tests. The variant is chosen at compile time (NONAUDIO_VARIANT):
//   kEveryType        keeps the contract: a gain stage with an input of every data type. The
//                     signal is divided by the 16-bit divisor (none when it is 0), silenced while
//                     the bool is true, and scaled by a table entry that the 32-bit word selects
//                     (modulo the table's size); the host-delivered word is read as a 32-bit word
//                     and only added in. Three non-audio outputs (quotient, muted, slot) are set
//                     before each is reported one-change.
//   kExtraLevels      keeps the contract: sums 16-bit levels, one per level pin the host keeps.
//                     Its last described pin is the level input, so extra pins are more levels;
//                     it tells them apart by their place in the pin array.
//   kDividesByInt16   kEveryType without the test for a divisor of 0: an integer division by 0.
//   kCrashesOnBool    kEveryType that switches to a silence buffer it never made while muted.
//   kSizesTableByWord kEveryType that grows a table as large as the word says, in the call,
//                     and marks its last entry.
//   kLevelsAtDescribed kExtraLevels with its levels kept for the described pins only (.at()).
//   kReportsPastCount  kExtraLevels whose output is mirrored to every pin it thinks the host
//                     keeps, one too many: a report under an index the host does not keep.
//   kNanOnNegativeInt16 kEveryType whose gain is the square root of the divisor, negative
//                     ones too: NaN.
//   kHangsOnOddWord   kEveryType that steps through its slots two at a time to reach the word's.
//   kGrowsTableByWord kEveryType that grows its table to the word's slot (at most 4096) when the
//                     word changes: an allocation in the process call.
//   kHostWordUnbound  keeps the contract: kEveryType whose host-delivered pin names no variable
//                     (the interface leaves its form to the host), so a host stores nothing.
//   kDividesWhenMuted kEveryType that works out its quotient again when the bool turns true,
//                     without the test for 0: a division by a divisor sent blocks before.
//   kLevelsResumeStuck kExtraLevels whose Resume leaves out the framework's: its clock stays
//                     where the pause began, so a level due during the pause acts late.
//   kMutedReportedEarly kEveryType that reports Muted one-change before it sets the variable: a
//                     host reading it at the report passes on the old value.
//   kMutedByZeroUnreported kEveryType that also mutes while the divisor is 0, setting Muted
//                     then without reporting it: a broken one-change promise.
//   kSlotOutUnreported kEveryType that never reports Slot out, though it sets it.
//   kSlotOutStreams   keeps the contract: kEveryType whose Slot out is the sample its block
//                     routine has reached, reported streaming: changed freely, nothing promised.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "se_sdk/SEModule_base.h"
#include "se_sdk/se_entry.h"

namespace {

enum Variant {
    kEveryType,
    kExtraLevels,
    kDividesByInt16,
    kCrashesOnBool,
    kSizesTableByWord,
    kLevelsAtDescribed,
    kReportsPastCount,
    kNanOnNegativeInt16,
    kHangsOnOddWord,
    kGrowsTableByWord,
    kHostWordUnbound,
    kDividesWhenMuted,
    kLevelsResumeStuck,
    kMutedReportedEarly,
    kMutedByZeroUnreported,
    kSlotOutUnreported,
    kSlotOutStreams,
};
constexpr Variant kVariant = static_cast<Variant>(NONAUDIO_VARIANT);

constexpr uint32_t kTableSize = 64;

class EveryType : public SEModule_base {
public:
    explicit EveryType(HostCallback callback) : SEModule_base(callback) {
        for (uint32_t i = 0; i < kTableSize; ++i) {
            table_.push_back(1.0F / static_cast<float>(i + 1));
        }
    }
    ~EveryType() override { std::free(grown_); }
    EveryType(const EveryType&) = delete;
    EveryType& operator=(const EveryType&) = delete;

    bool DescribeModule(ModuleDescription* description) override {
        description->name = "Every type";
        description->id = "Test_EveryType";
        description->about = "A gain stage with an input of every data type.";
        return true;
    }

    bool DescribePin(int32_t index, PinDescription* pin) override {
        struct Pin {
            void* variable;
            int32_t direction;
            int32_t type;
            const char* name;
        };
        const Pin pins[] = {
            {&signal_, PIN_IN, DATA_AUDIO, "Signal"},
            {&divisor_, PIN_IN, DATA_INT16, "Divisor"},
            {&mute_, PIN_IN, DATA_BOOL, "Mute"},
            {&slot_in_, PIN_IN, DATA_WORD32, "Slot"},
            {kVariant == kHostWordUnbound ? nullptr : &host_word_, PIN_IN, DATA_HOST_DELIVERED,
             "Host word"},
            {&out_, PIN_OUT, DATA_AUDIO, "Out"},
            {&quotient_, PIN_OUT, DATA_INT16, "Quotient"},
            {&muted_, PIN_OUT, DATA_BOOL, "Muted"},
            {&slot_out_, PIN_OUT, DATA_WORD32, "Slot out"},
        };
        if (index < 0 || index >= static_cast<int32_t>(sizeof pins / sizeof pins[0])) {
            return false;
        }
        const Pin& p = pins[index];
        pin->variable = p.variable;
        pin->direction = p.direction;
        pin->data_type = p.type;
        pin->name = p.name;
        return true;
    }

    void Open() override {
        SEModule_base::Open();
        block_function = static_cast<BlockFunction>(&EveryType::Run);
    }

    void PinStatusChanged(SEPin* pin) override {
        if (pin == GetPin(1)) {
            if (kVariant == kDividesByInt16) {
                quotient_ = static_cast<int16_t>(1000 / divisor_);
            } else {
                quotient_ = divisor_ != 0 ? static_cast<int16_t>(1000 / divisor_) : 0;
            }
            GetPin(6)->SendStatus(SampleClock(), PIN_ONE_CHANGE);
            if (kVariant == kMutedByZeroUnreported) {
                muted_ = divisor_ == 0 || mute_ != 0 ? 1 : 0;  // Muted not reported
            }
        } else if (pin == GetPin(2)) {
            if (kVariant == kDividesWhenMuted && mute_ != 0) {
                quotient_ = static_cast<int16_t>(1000 / divisor_);
                GetPin(6)->SendStatus(SampleClock(), PIN_ONE_CHANGE);
            }
            if (kVariant == kMutedReportedEarly) {
                GetPin(7)->SendStatus(SampleClock(), PIN_ONE_CHANGE);
                muted_ = mute_;
            } else {
                muted_ = kVariant == kMutedByZeroUnreported && divisor_ == 0 ? 1 : mute_;
                GetPin(7)->SendStatus(SampleClock(), PIN_ONE_CHANGE);
            }
        } else if (pin == GetPin(3)) {
            if (kVariant == kSizesTableByWord) {
                // As many entries as the word says, the last one marked.
                grown_ = static_cast<float*>(std::realloc(grown_, slot_in_ * sizeof(float)));
                grown_[slot_in_ - 1] = 0.5F;
                slot_out_ = slot_in_ - 1;
            } else if (kVariant == kHangsOnOddWord) {
                volatile uint32_t slot = 0;  // 0, 2, 4, ...: an odd slot is never reached
                while (slot != slot_in_ % (2 * kTableSize)) {
                    slot = (slot + 2) % (2 * kTableSize);
                }
                slot_out_ = slot;
            } else if (kVariant == kGrowsTableByWord) {
                const uint32_t wanted = slot_in_ % 4096 + 1;
                if (wanted > table_.size()) {
                    table_.resize(wanted, 0.5F);
                }
                slot_out_ = slot_in_ % wanted;
            } else {
                slot_out_ = slot_in_ % kTableSize;
            }
            if (kVariant == kSlotOutStreams) {
                GetPin(8)->SendStatus(SampleClock(), PIN_STREAMING);
            } else if (kVariant != kSlotOutUnreported) {
                GetPin(8)->SendStatus(SampleClock(), PIN_ONE_CHANGE);
            }
        }
        // The output may change from here on with any input: it is reported streaming.
        GetPin(5)->SendStatus(SampleClock(), PIN_STREAMING);
    }

    void Run(int32_t offset, int32_t frames) {
        if (signal_ == nullptr || out_ == nullptr) {
            return;
        }
        const float divisor = divisor_ != 0 ? static_cast<float>(divisor_) : 1.0F;
        const uint32_t slot = kVariant == kSlotOutStreams ? slot_in_ % kTableSize : slot_out_;
        const float scale = table_.empty() ? 0.0F : table_[slot % table_.size()];
        if (kVariant == kSlotOutStreams) {
            slot_out_ = SampleClock() + static_cast<uint32_t>(frames);
        }
        // The host's word is whatever the host keeps there: any 32-bit value is a number.
        const float offsetValue = static_cast<float>(host_word_) * 1.0e-12F;
        for (int32_t i = offset; i < offset + frames; ++i) {
            float in = signal_[i];
            if (mute_ != 0) {
                in = kVariant == kCrashesOnBool ? silence_[i] : 0.0F;
            }
            if (kVariant == kNanOnNegativeInt16) {
                out_[i] = in * std::sqrt(static_cast<float>(divisor_));  // NaN below 0
                continue;
            }
            out_[i] = std::isfinite(in) ? in / divisor * scale + offsetValue : 0.0F;
        }
    }

private:
    float* signal_ = nullptr;
    int16_t divisor_ = 0;
    uint8_t mute_ = 0;
    uint32_t slot_in_ = 0;
    int32_t host_word_ = 0;
    float* out_ = nullptr;
    int16_t quotient_ = 0;
    uint8_t muted_ = 0;
    uint32_t slot_out_ = 0;
    float* silence_ = nullptr;  // kCrashesOnBool: meant to be made in Open, never made
    float* grown_ = nullptr;    // kSizesTableByWord: the table as large as the word says
    std::vector<float> table_;
};

// Pins 0 "Out" (audio) and 1 "Level" (16-bit), the last described; the host may keep more
// level pins, which the framework binds like pin 1.
class ExtraLevels : public SEModule_base {
public:
    explicit ExtraLevels(HostCallback callback) : SEModule_base(callback) {}

    bool DescribeModule(ModuleDescription* description) override {
        description->name = "Extra levels";
        description->id = "Test_ExtraLevels";
        description->about = "Sums one 16-bit level per level pin the host keeps.";
        return true;
    }

    bool DescribePin(int32_t index, PinDescription* pin) override {
        if (index == 0) {
            pin->variable = &out_;
            pin->direction = PIN_OUT;
            pin->data_type = DATA_AUDIO;
            pin->name = "Out";
            return true;
        }
        if (index == 1) {
            pin->variable = &level_;
            pin->direction = PIN_IN;
            pin->data_type = DATA_INT16;
            pin->name = "Level";
            return true;
        }
        return false;
    }

    void Open() override {
        SEModule_base::Open();
        block_function = static_cast<BlockFunction>(&ExtraLevels::Run);
        // One level per pin the host keeps, the output's place included.
        levels_.assign(static_cast<size_t>(kVariant == kLevelsAtDescribed ? 2 : PinCount()), 0);
        sum_ = 0.0F;
    }

    void Resume() override {
        if (kVariant != kLevelsResumeStuck) {
            SEModule_base::Resume();
        }
    }

    void PinStatusChanged(SEPin* pin) override {
        // Every level pin feeds `level_`; which one it was is its place in the pin array.
        const auto place = static_cast<size_t>(pin - GetPin(0));
        levels_.at(place) = level_;
        int32_t sum = 0;
        for (int16_t level : levels_) {
            sum += level;
        }
        sum_ = static_cast<float>(sum) / 32768.0F;
        if (kVariant == kReportsPastCount) {
            // Mirrored to "every pin the host keeps", counted from 1 to the count inclusive.
            for (int32_t index = 1; index <= PinCount(); ++index) {
                AskHost(HOST_SET_PIN_STATUS, index, PIN_ONE_CHANGE,
                        reinterpret_cast<void*>(static_cast<uintptr_t>(SampleClock())), 0.0F);
            }
        }
        GetPin(0)->SendStatus(SampleClock(), PIN_ONE_CHANGE);
    }

    void Run(int32_t offset, int32_t frames) {
        if (out_ == nullptr) {
            return;
        }
        for (int32_t i = offset; i < offset + frames; ++i) {
            out_[i] = sum_;
        }
    }

private:
    float* out_ = nullptr;
    int16_t level_ = 0;
    std::vector<int16_t> levels_;
    float sum_ = 0.0F;
};

}  // namespace

#if NONAUDIO_VARIANT == 1 || NONAUDIO_VARIANT == 5 || NONAUDIO_VARIANT == 6 || \
    NONAUDIO_VARIANT == 12
SE_MODULE_ENTRY(ExtraLevels);
#else
SE_MODULE_ENTRY(EveryType);
#endif
