// What the checks of the catalogue share: the findings of a check, the module's audio pins,
// session specs and the comparison of renderings, and one declaration per check. Each file
// beside this one holds a family of related checks; checks.cpp lists them in the catalogue.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "se_sdk/se_abi.h"
#include "tools/modhost/checks.h"
#include "tools/modhost/rig.h"

namespace modhost {
namespace checks {

// Collects failures; the first few are kept in full and the rest counted.
class Findings {
public:
    void Fail(const std::string& text) {
        if (messages_.size() < kKept) {
            messages_.push_back(text);
        }
        ++count_;
    }
    void FailAll(const std::vector<std::string>& texts) {
        for (const std::string& text : texts) {
            Fail(text);
        }
    }
    // Something worth saying that is no failure; reported after the failures.
    void Note(const std::string& text) { notes_.push_back(text); }
    bool Failed() const { return count_ > 0; }
    CheckResult Result() const;

private:
    static constexpr size_t kKept = 12;
    std::vector<std::string> messages_;
    std::vector<std::string> notes_;
    size_t count_ = 0;
};

CheckResult Skipped(const std::string& why);

std::string Hex(uint32_t value);
std::string SeedText(uint32_t seed);
// The little-endian 32-bit word at `offset`.
uint32_t Word(const uint8_t* bytes, size_t offset);
// Whether `text` ends within `limit` bytes and holds no control character (but newlines when
// `multiline`).
bool Printable(const char* text, size_t limit, bool multiline);

// The audio pins of a module, split by direction.
struct AudioPins {
    std::vector<int32_t> inputs;
    std::vector<int32_t> outputs;
};
AudioPins FindAudioPins(ModuleEntry entry);

// Status events for every audio input: `firstStatus` at time 0, then `changes` random changes
// among `statuses` at random times before `frames`.
std::vector<SeEvent> StatusTimeline(const AudioPins& audio, int32_t frames, int32_t changes,
                                    int32_t firstStatus, const std::vector<int32_t>& statuses,
                                    std::mt19937& rng);

// A session in one block that starts streaming and changes status six times; the input holds
// still while it does not stream.
RenderSpec StreamingSpec(const AudioPins& audio, int32_t frames, std::mt19937& rng);

// Compares a rendering with a reference of the same session: the outputs bit for bit and the
// status reports.
void CompareRenderings(const Rendering& reference, const Rendering& candidate,
                       const std::string& what, Findings* findings);

// interface_checks.cpp
CheckResult CheckExports(const CheckContext& context);
CheckResult CheckDescriptor(const CheckContext& context);
CheckResult CheckUnknownOpcodes(const CheckContext& context);
CheckResult CheckDescribeBeforeOpen(const CheckContext& context);
CheckResult CheckPinEnumeration(const CheckContext& context);

// lifecycle_checks.cpp
CheckResult CheckOpenCloseCycles(const CheckContext& context);
CheckResult CheckManyInstances(const CheckContext& context);
CheckResult CheckSecondOpen(const CheckContext& context);
CheckResult CheckResumeAfterPause(const CheckContext& context);

// request_checks.cpp
CheckResult CheckHostRequests(const CheckContext& context);

// rendering_checks.cpp
CheckResult CheckSampleRates(const CheckContext& context);
CheckResult CheckBlockSizes(const CheckContext& context);
CheckResult CheckBlockSplitting(const CheckContext& context);
CheckResult CheckBufferIntegrity(const CheckContext& context);
CheckResult CheckRandomEvents(const CheckContext& context);

// measurement_checks.cpp
CheckResult CheckOutputSanity(const CheckContext& context);
CheckResult CheckNoAllocation(const CheckContext& context);

}  // namespace checks
}  // namespace modhost
