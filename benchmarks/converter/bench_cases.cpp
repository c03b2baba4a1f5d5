/*
 * Supplies the work that the converter benchmark times and the ratio table printed at the end.
 * Out-of-line loops fill, copy, scan or convert a block as yardsticks, while ConverterRig loads
 * the module library, opens one instance through its descriptor and points two pins at buffers it
 * owns. Create runs one block before it hands the rig out, so a caller then repeats ProcessBlock,
 * with QueueStatusEvents ahead of it where events are wanted. PrintRatios finds its pairs in the
 * finished figures by the strings that CaseName builds.
 */
#include "benchmarks/converter/bench_cases.h"

#include <immintrin.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "benchmarks/converter/aligned_kernels.h"
#include "module/conversion.h"

namespace bench {

void FillChangingInputs(float* in, int32_t frames) {
    uint32_t state = 0x2545F491U;
    float previous = 0.0F;
    for (int32_t i = 0; i < frames; ++i) {
        float value = previous;
        // Starting from the previous value forces at least one draw, and a draw that rounds to the
        // same float is thrown away. The last sample is also held against in[0], because a buffer
        // run over and over puts in[0] right after it.
        while (value == previous || (i == frames - 1 && value == in[0])) {
            state = state * 1664525U + 1013904223U;  // a fixed LCG: the same inputs every run
            // The top 24 bits give a unit in [0, 1), so the exponent runs from -4 up to 1. With
            // state >> 8 at 8388608 the unit is 0.5, the exponent -1.5 and the value about 0.0316.
            const double unit = static_cast<double>(state >> 8) / 16777216.0;
            value = static_cast<float>(std::pow(10.0, -4.0 + 5.0 * unit));
        }
        in[i] = value;
        previous = value;
    }
}

__attribute__((noinline)) void FillSse2(float* out, int32_t frames, float value) {
    FillAligned(out, frames, value);
}

__attribute__((noinline)) void CopySse2(const float* in, float* out, int32_t frames) {
    CopyAligned(in, out, frames);
}

// The target attribute lets this one function use 256-bit intrinsics whatever the rest of the file
// is built for, so the caller has to check the processor first. The aligned loads and stores need
// addresses that are multiples of 32, which the 64-byte aligned Buffers give.
__attribute__((noinline, target("avx2"))) void CopyAvx2(const float* in, float* out,
                                                        int32_t frames) {
    int32_t i = 0;
    for (; i + 32 <= frames; i += 32) {
        _mm256_store_ps(out + i, _mm256_load_ps(in + i));
        _mm256_store_ps(out + i + 8, _mm256_load_ps(in + i + 8));
        _mm256_store_ps(out + i + 16, _mm256_load_ps(in + i + 16));
        _mm256_store_ps(out + i + 24, _mm256_load_ps(in + i + 24));
    }
    // Takes what is left in steps of eight: 40 frames mean one pass above and one here. Other
    // remainders would run past the end.
    for (; i < frames; i += 8) {
        _mm256_store_ps(out + i, _mm256_load_ps(in + i));
    }
}

// The count of frames done is dropped, and the scan stops at the first group of 32 that holds
// another value. The input must therefore hold `held` throughout for the whole block to be timed.
__attribute__((noinline)) void HeldScanSse2(const float* in, float* out, int32_t frames, float held,
                                            float output) {
    HeldScanAligned(in, out, frames, held, output);
}

__attribute__((noinline)) void PlainLoop(const float* in, float* out, int32_t frames) {
    for (int32_t i = 0; i < frames; ++i) {
        out[i] = pulvane::ConvertTimeToPitch(in[i]);
    }
}

__attribute__((noinline)) void FillPlusConversion(const float* in, float* out, int32_t frames) {
    FillSse2(out, frames, pulvane::ConvertTimeToPitch(in[0]));
}

// These names become part of the case names, so they have to agree with the strings in the table
// of PrintRatios.
const char* ModeName(Mode mode) {
    switch (mode) {
        case Mode::kNonStreaming:
            return "NonStreaming";
        case Mode::kNonStreamingNewValue:
            return "NonStreamingNewValue";
        case Mode::kStreamingHeld:
            return "StreamingHeld";
        case Mode::kStreamingChanging:
            return "StreamingChanging";
    }
    return "?";
}

namespace {

int32_t SE_CDECL AnswerAtOnce(ModuleDescriptor* /*descriptor*/, int32_t opcode, int32_t /*index*/,
                              int32_t /*value*/, void* /*pointer*/, float /*option*/) {
    return opcode == HOST_GET_PIN_COUNT ? 2 : 0;  // the clock stays at 0: one event, at 0
}

}  // namespace

int32_t SE_CDECL AnswerChainAtOnce(ChainDescriptor* /*descriptor*/, int32_t /*opcode*/,
                                   int32_t /*index*/, int32_t /*value*/, void* /*pointer*/,
                                   float /*option*/) {
    return 0;
}

std::unique_ptr<ConverterRig> ConverterRig::Create(const std::string& library_path, Mode mode,
                                                   int32_t frames, std::string* error) {
    std::unique_ptr<ConverterRig> rig(new ConverterRig());
    host::LoadError load_error = host::LoadError::kNone;
    rig->library_ = host::ModuleLibrary::Load(library_path, &load_error, error);
    // The right-hand side is built before the assignment, so the loader's own text survives behind
    // the error's name.
    if (!rig->library_) {
        *error = std::string(host::LoadErrorName(load_error)) + ": " + *error;
        return nullptr;
    }
    rig->descriptor_ = rig->library_->Entry()(&AnswerAtOnce);
    if (rig->descriptor_ == nullptr) {
        *error = "main returned null";
        return nullptr;
    }
    rig->buffers_ = std::make_unique<Buffers>();
    rig->mode_ = mode;
    rig->frames_ = frames;
    ModuleDescriptor* d = rig->descriptor_;
    d->dispatch_entry(d, MOD_OPEN, 0, 0, nullptr, 0.0F);
    // Indexed by pin number: pin 0 reads `in`, pin 1 writes `out`. The addresses are stored in the
    // instance's own variables, so buffers_ must stay where it is for as long as the instance
    // runs.
    float* buffers[2] = {rig->buffers_->in, rig->buffers_->out};
    for (int32_t pin = 0; pin < 2; ++pin) {
        PinDescription description;
        // Zeroed first, so that a variable the module leaves unset reads as null and is refused
        // below.
        std::memset(&description, 0, sizeof description);
        if (d->dispatch_entry(d, MOD_DESCRIBE_PIN, pin, 0, &description, 0.0F) == 0 ||
            description.variable == nullptr) {
            *error = "pin " + std::to_string(pin) +
                     " is not described with a buffer variable: not a one-input, one-output "
                     "audio module";
            // The instance is already open here; dropping the rig runs its destructor, which sends
            // MOD_CLOSE.
            return nullptr;
        }
        *static_cast<float**>(description.variable) = buffers[pin];
    }
    if (mode == Mode::kStreamingChanging) {
        FillChangingInputs(rig->buffers_->in, kMaxFrames);
    } else {
        // in[0] starts at 0.25 and flip_ at 0, so the first AlternateFirstInput writes 0.0125 and
        // even the first run after it sees a new value.
        for (float& x : rig->buffers_->in) {
            x = kAlternatingInputs[0];
        }
    }
    SeEvent status{};
    status.time_stamp = 0;
    status.event_type = EVENT_PIN_STATUS;
    const bool streaming = mode == Mode::kStreamingHeld || mode == Mode::kStreamingChanging;
    status.value1 = streaming ? PIN_STREAMING : PIN_STATIC;
    status.payload = nullptr;  // pin 0
    d->dispatch_entry(d, MOD_ADD_EVENT, 0, 0, &status, 0.0F);
    rig->ProcessBlock();                          // applies the status at frame 0
    rig->clock_ = static_cast<uint32_t>(frames);  // the host answered 0 at MOD_OPEN
    return rig;
}

// Stamps are absolute, counted from clock_. With 1024 frames and a spacing of 8 this queues 128
// events, at clock_ + 0 up to clock_ + 1016, and then moves clock_ on by 1024. The spacing must be
// positive, or the loop never ends.
void ConverterRig::QueueStatusEvents(int32_t spacing) {
    const bool streaming = mode_ == Mode::kStreamingHeld || mode_ == Mode::kStreamingChanging;
    SeEvent status{};
    status.event_type = EVENT_PIN_STATUS;
    status.value1 = streaming ? PIN_STREAMING : PIN_STATIC;
    status.payload = nullptr;  // pin 0
    for (int32_t at = 0; at < frames_; at += spacing) {
        status.time_stamp = clock_ + static_cast<uint32_t>(at);
        descriptor_->dispatch_entry(descriptor_, MOD_ADD_EVENT, 0, 0, &status, 0.0F);
    }
    clock_ += static_cast<uint32_t>(frames_);
}

// The body runs before the members are destroyed, so MOD_CLOSE reaches the module while library_
// and buffers_ still exist. The null test covers a rig given up before the entry call returned a
// descriptor.
ConverterRig::~ConverterRig() {
    if (descriptor_ != nullptr) {
        descriptor_->dispatch_entry(descriptor_, MOD_CLOSE, 0, 0, nullptr, 0.0F);
    }
}

std::string CaseName(const char* what, int32_t frames) {
    return std::string(what) + "/" + std::to_string(frames);
}

void PrintRatios(const Figures& figures) {
    struct Ratio {
        const char* mode;
        const char* baseline;
        int32_t frames;
        double target;  // at most; 0: shown without a target
    };
    // Each row divides the first case by the second at the same block size. A target of 0.25 thus
    // asks for at most a quarter of the baseline's time.
    const Ratio ratios[] = {
        // Against the interface's own minimum for the same job.
        {"Module/NonStreaming", "Reference/Fill", 32, 1.25},
        {"Module/NonStreaming", "Reference/Fill", 1024, 1.1},
        {"Module/StreamingHeld", "Reference/Copy", 32, 1.25},
        {"Module/StreamingHeld", "Reference/Copy", 1024, 1.1},
        // The held streaming input's own job (compare and store) against the copy, and the
        // module against the chain doing that job.
        {"Reference/HeldScan", "Reference/Copy", 32, 0.0},
        {"Reference/HeldScan", "Reference/Copy", 1024, 0.0},
        {"Module/StreamingHeld", "Reference/HeldScan", 32, 0.0},
        {"Module/StreamingHeld", "Reference/HeldScan", 1024, 0.0},
        // What the interface's chain itself costs over the bare job.
        {"Reference/Fill", "Fill", 32, 0.0},
        {"Reference/Fill", "Fill", 1024, 0.0},
        {"Reference/Copy", "Copy", 32, 0.0},
        {"Reference/Copy", "Copy", 1024, 0.0},
        {"Reference/HeldScan", "HeldScan", 32, 0.0},
        {"Reference/HeldScan", "HeldScan", 1024, 0.0},
        // Against the bare jobs and the plain formula.
        {"Module/NonStreaming", "Fill", 1024, 1.3},
        {"Module/NonStreaming", "FillPlusConversion", 32, 1.3},
        {"Module/NonStreamingNewValue", "FillPlusConversion", 32, 1.3},
        {"Module/NonStreamingNewValue", "Fill", 1024, 0.0},
        {"Module/StreamingHeld", "Copy", 1024, 1.5},
        {"Module/StreamingHeld", "Copy", 32, 1.5},
        {"Module/StreamingChanging", "PlainLoop", 1024, 0.25},
        {"Module/StreamingChanging", "PlainLoop", 32, 0.25},
        // The kernel chosen on this processor against the SSE2 one (0.5 with AVX2).
        {"Module/StreamingHeld", "Module/StreamingHeldSse2", 1024, 0.0},
        {"Module/StreamingHeld", "Module/StreamingHeldSse2", 32, 0.0},
        {"Module/StreamingHeldSse2", "Reference/Copy", 1024, 0.0},
        {"Module/StreamingHeld", "CopyAvx2", 1024, 0.0},
        {"Module/StreamingChanging", "Module/StreamingChangingSse2", 1024, 0.5},
        {"Module/StreamingChanging", "Module/StreamingChangingSse2", 32, 0.0},
    };
    std::printf("\n%-30s %-26s %9s %9s %9s %8s\n", "ratio of medians (of minima)", "to", "median",
                "minima", "target", "");
    for (const Ratio& r : ratios) {
        const auto mode = figures.find(CaseName(r.mode, r.frames));
        const auto base = figures.find(CaseName(r.baseline, r.frames));
        // A pair with either side unmeasured is left out without a message, as when a filter drops
        // a case or the processor gets no CopyAvx2 case. A misspelt name in the table would vanish
        // the same way.
        if (mode == figures.end() || base == figures.end()) {
            continue;
        }
        const double median = mode->second.median_ns / base->second.median_ns;
        const double minima = mode->second.min_ns / base->second.min_ns;
        char target[16] = "-";
        const char* verdict = "";
        if (r.target > 0.0) {
            std::snprintf(target, sizeof target, "%.2f", r.target);
            // Only the median is judged; the ratio of minima is shown beside it. Medians of 120 ns
            // and 100 ns give 1.2, which meets a target of 1.25 but not one of 1.1.
            verdict = median <= r.target ? "ok" : "NOT MET";
        }
        std::printf("%-30s %-26s %9.3f %9.3f %9s %8s\n", mode->first.c_str(), base->first.c_str(),
                    median, minima, target, verdict);
    }
}

}  // namespace bench
