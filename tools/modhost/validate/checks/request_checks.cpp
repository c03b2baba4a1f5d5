// The check of the module's requests to the host: when they come, what they carry.
#include "tools/modhost/validate/checks/check_support.h"

#include <cstring>

#include "tools/hostlib/hosted_module.h"
#include "tools/modhost/validate/checks/failing_session.h"

namespace modhost {
namespace checks {

using host::HostedModule;
using host::HostRequest;
using host::Phase;

// ----- host requests -----------------------------------------------------------------------

namespace {

bool KnownRequest(int32_t opcode) {
    // InspectRequests fails each opcode that is not listed here, so a new host opcode must be
    // added to this list as well.
    return opcode == HOST_SET_PIN_STATUS || opcode == HOST_DELIVER_VALUE ||
           opcode == HOST_GET_SAMPLE_CLOCK || opcode == HOST_REQUEST_SLEEP ||
           opcode == HOST_GET_PIN_COUNT;
}

void InspectRequests(const std::vector<HostRequest>& requests, int32_t pinCount,
                     const std::string& where, Findings* findings) {
    // The tests are independent of each other, so one request can lead to several findings.
    for (const HostRequest& r : requests) {
        const std::string what = where + ": " + HostRequestName(r.opcode) + " (index " +
                                 std::to_string(r.index) + ", value " + std::to_string(r.value) +
                                 ", host clock " + std::to_string(r.host_clock) + ")";
        if (r.phase != Phase::kOpen && r.phase != Phase::kResume && r.phase != Phase::kProcess) {
            findings->Fail(what + " came during " + RequestOrigin(r) +
                           "; requests belong in MOD_OPEN, MOD_RESUME and process calls");
        }
        if (!KnownRequest(r.opcode)) {
            findings->Fail(what + " is no known host opcode");
        }
        // The bits are compared, not the value: -0.0 equals 0.0 as a float, but its sign bit is
        // set and it is reported here.
        uint32_t optionBits;
        std::memcpy(&optionBits, &r.option, sizeof optionBits);
        if (optionBits != 0) {
            findings->Fail(what + " passed option " + FloatText(r.option) + ", not 0.0");
        }
        // Only for these two opcodes is the index checked as a pin number. With 4 pins, 0 to 3
        // pass; with none, each index fails.
        if ((r.opcode == HOST_SET_PIN_STATUS || r.opcode == HOST_DELIVER_VALUE) &&
            (r.index < 0 || r.index >= pinCount)) {
            findings->Fail(what + " names pin " + std::to_string(r.index) + ", outside 0.." +
                           std::to_string(pinCount - 1));
        }
    }
}

}  // namespace

CheckResult CheckHostRequests(const CheckContext& context) {
    Findings findings;
    const AudioPins audio = FindAudioPins(context.entry);
    // The count belongs to the class, not to an instance, and may already be above zero. Only a
    // change during this check matters, so it is read before the first module is created.
    const int strayBefore = HostedModule::StrayRequestCount();
    // Declared outside the block because the random sessions still need it after the first module
    // is gone.
    int32_t pinCount = 0;
    {
        // Every opcode once, in a host's order, with a pause and MOD_RESUME.
        HostedModule module(context.entry);
        if (!module.Valid()) {
            findings.Fail("main returned null");
            return findings.Result();
        }
        // The clock starts away from zero, and the status events below are stamped on it: 5000 is
        // the first sample of the first block and 5100 lies 100 samples into its 256.
        module.host_clock = 5000;
        uint8_t scratch[256] = {};
        ModuleDescription description{};
        module.DescribeModule(&description);
        pinCount = static_cast<int32_t>(ReadPins(module).size());
        module.Dispatch(MOD_SET_SAMPLE_RATE, 0, 0, nullptr, 48000.0F);
        module.Dispatch(MOD_SET_BLOCK_SIZE, 0, 256);
        module.Dispatch(MOD_QUERY_4, 0, 0, scratch);
        module.Dispatch(MOD_QUERY_5, 0, 0, scratch);
        module.Open();
        PinBuffers buffers(module, ReadPins(module), 256);
        for (int32_t pin : audio.inputs) {
            module.AddPinStatus(5000, pin, PIN_STATIC);
            module.AddPinStatus(5100, pin, PIN_STREAMING);
        }
        module.IsIdle();
        const std::string label = "a session of every opcode, block ";
        for (int block = 0; block < 8; ++block) {
            GuardedBlock(module, buffers, 256, 0.5F, int64_t{block} * 256,
                         label + std::to_string(block), &findings);
        }
        // The clock must move before the events are queued, so that their stamps lie 10 samples
        // past the pause and not in the time it skipped.
        module.host_clock += 100000;  // a pause
        for (int32_t pin : audio.inputs) {
            module.AddPinStatus(module.host_clock + 10, pin, PIN_ONE_CHANGE);
        }
        module.Resume();
        // The position goes on at 8 * 256 = 2048, right after the eight blocks before it, although
        // the clock has jumped by 100000.
        GuardedBlock(module, buffers, 256, 0.5F, int64_t{8} * 256, label + "8, after MOD_RESUME",
                     &findings);
        module.Close();
        // Inspected after Close, so that a request made while closing is in the list too and fails
        // for its phase.
        InspectRequests(module.requests, pinCount, "a session of every opcode", &findings);
    }
    // Random sessions with status changes inside blocks: every report must carry a sample of
    // the piece it came from.
    for (uint32_t round = 0; round < 32; ++round) {
        std::mt19937 rng(context.seed + round);
        RenderSpec spec = SeededSpec(audio, 4096, rng);
        spec.blocks = RandomBlocks(4096, 512, rng);
        spec.start_clock = rng() % 100000;
        Rendering rendering;
        RenderCounted(context.entry, spec, "instance 0 (" + SeedText(context.seed + round) + ")",
                      &rendering);
        findings.FailAll(rendering.stamps);
        // These renderings create their own instances, but the pin limit is the count read in the
        // first session.
        InspectRequests(rendering.requests, pinCount,
                        "a random session (" + SeedText(context.seed + round) + ")", &findings);
    }
    // Compared at the very end, so that it covers the scripted session and the random ones alike.
    if (HostedModule::StrayRequestCount() != strayBefore) {
        findings.Fail("requests arrived with a descriptor that belongs to no instance");
    }
    return findings.Result();
}

}  // namespace checks
}  // namespace modhost
