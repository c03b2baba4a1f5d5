// The catalogue: every check by name, in the order validate runs them. The checks themselves
// live in checks/, one file per family.
#include "tools/modhost/validate/checks.h"

#include "tools/modhost/validate/checks/check_support.h"

namespace modhost {

// Maps outcomes to their report words and holds the table that ties each check's name and
// description to the function that runs it. The table is built once, on the first call of
// Catalogue, and is constant from then on, so references and pointers into it stay good while the
// process runs normally. FindCheck searches that table by name, then falls back to one further
// entry kept outside it, which a walk over the catalogue therefore does not meet. Nothing here
// runs a check: a caller takes a Check and passes it to RunCheck, which calls its function
// pointer.
const char* OutcomeName(Outcome outcome) {
    // Without a default label, a compiler that warns about unhandled enumerators can point here
    // when Outcome gains a value.
    switch (outcome) {
        case Outcome::kPassed:
            return "PASSED";
        case Outcome::kFailed:
            return "FAILED";
        case Outcome::kCrashed:
            return "CRASHED";
        case Outcome::kTimedOut:
            return "TIMED OUT";
        case Outcome::kSkipped:
            return "SKIPPED";
    }
    // Reached only for a value that matches no case, such as an integer cast to Outcome; the
    // caller still gets a printable string, not null.
    return "?";
}

// Returns a reference to the one shared table, not a copy, which is what lets FindCheck hand out
// addresses of its elements.
const std::vector<Check>& Catalogue() {
    // Initialised on first use, and only once even if several threads call at the same time. Each
    // entry gives name, description and function in the field order of Check. Names must stay
    // distinct: FindCheck returns the first match, so a later duplicate could not be selected by
    // name.
    static const std::vector<Check> checks = {
        {"exports",
         "the library exports main, which makes independent instances, also for a "
         "null host callback",
         checks::CheckExports},
        {"descriptor",
         "the descriptor's 108 bytes: magic, entries, instance, reserved words, "
         "unchanged by use",
         checks::CheckDescriptor},
        {"unknown-opcodes", "opcodes outside the table answer 0 and change nothing",
         checks::CheckUnknownOpcodes},
        {"describe-before-open",
         "the module describes itself and its pins before MOD_OPEN, "
         "writing only its three words",
         checks::CheckDescribeBeforeOpen},
        {"pin-enumeration",
         "DescribePin: a gapless run from 0, stable answers, nothing written "
         "past the four fields",
         checks::CheckPinEnumeration},
        {"open-close-cycles",
         "hundreds of create/open/process/close cycles, with and without "
         "MOD_OPEN, leaking nothing",
         checks::CheckOpenCloseCycles},
        {"many-instances",
         "1000 instances at once with interleaved calls render what each "
         "renders alone, output and status reports",
         checks::CheckManyInstances},
        {"threads", "instances on several threads at once render what each renders alone",
         checks::CheckThreads},
        {"second-open", "after a second MOD_OPEN the instance renders like a fresh one",
         checks::CheckSecondOpen},
        {"resume-after-pause",
         "MOD_RESUME after a pause: renders like an instance given the due event stamped at "
         "the new clock",
         checks::CheckResumeAfterPause},
        {"host-requests",
         "requests only inside MOD_OPEN, MOD_RESUME and process calls, known "
         "opcodes, option 0.0, status stamped within the piece being processed",
         checks::CheckHostRequests},
        {"sleep-honoured",
         "a host that honours HOST_REQUEST_SLEEP (outputs held, MOD_RESUME before the next "
         "event) hears and renders what a host calling every block does",
         checks::CheckSleepHonoured},
        {"status-truth",
         "an output reported PIN_STATIC or PIN_ONE_CHANGE holds its value, bit for bit, until "
         "its next report",
         checks::CheckStatusTruth},
        {"sample-rates",
         "rates from 8 kHz to 192 kHz and odd ones render cleanly and "
         "reproducibly",
         checks::CheckSampleRates},
        {"block-sizes",
         "blocks of 1 to 8192 frames, odd sizes and buffer offsets render what "
         "one block renders",
         checks::CheckBlockSizes},
        {"block-splitting",
         "one block and random pieces of the same streaming input and events "
         "give identical output",
         checks::CheckBlockSplitting},
        {"buffer-integrity",
         "guard zones around every pin buffer: no write outside the block, "
         "none to an input; extra pins get events, reports name only pins the host keeps",
         checks::CheckBufferIntegrity},
        {"random-events",
         "random event streams (status changes, unknown types, block edges) "
         "against 1-frame blocks",
         checks::CheckRandomEvents},
        {"output-sanity",
         "NaN, infinities, denormals, zeros and negatives in: no NaN out, "
         "floating-point state kept; subnormals out of ordinary input are warned",
         checks::CheckOutputSanity},
        {"realtime-safety",
         "no call that can wait for the system (sleep, wait, lock, file or console I/O, thread "
         "start, library load) and no heap allocation inside process calls; its allocation "
         "part alone: --check no-allocation",
         checks::CheckRealtimeSafety},
    };
    return checks;
}

// The result points to static storage, so the caller must not delete it, and it is null for an
// unknown name. The match is exact and case-sensitive: "threads" gives the eighth entry of the
// catalogue, "Threads" gives null.
const Check* FindCheck(const std::string& name) {
    // The loop variable has to be a reference: with a copy, the address returned below would
    // dangle.
    for (const Check& check : Catalogue()) {
        // With a std::string on the left this compares the characters, not the pointers.
        if (name == check.name) {
            return &check;
        }
    }
    // Selected by name only, as a check of its own from before realtime-safety.
    static const Check allocationPart = {
        "no-allocation", "no heap allocation inside process calls (part of realtime-safety)",
        checks::AllocationPartOfRealtimeSafety};
    // "no-allocation" matches nothing in the loop and is answered here. As the catalogue is
    // searched first, an entry of the same name added there would hide this one.
    return name == allocationPart.name ? &allocationPart : nullptr;
}

}  // namespace modhost
