// What the converter benchmark measures: the baselines, a lean host for one instance of the
// real library, the inputs of its modes, and the table of ratios.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "benchmarks/converter/reference_chain.h"
#include "se_sdk/se_abi.h"
#include "tools/hostlib/module_library.h"

namespace bench {

constexpr int32_t kMaxFrames = 1024;
constexpr int32_t kBlockSizes[] = {1024, 32};

// 64-byte aligned sample buffers, as a host would hand them out.
struct Buffers {
    alignas(64) float in[kMaxFrames];
    alignas(64) float out[kMaxFrames];
};

// Inputs whose neighbours all differ, log-uniform over [1e-4, 10], as an LFO period sweep or a
// modulated audio-rate time would give them; in[0] also differs from in[frames - 1].
void FillChangingInputs(float* in, int32_t frames);
// The two values that the input's first sample takes in turn in kNonStreamingNewValue.
constexpr float kAlternatingInputs[2] = {0.25F, 0.0125F};

// Baselines. Each is an out-of-line function so that nothing is hoisted across calls. frames
// is a multiple of four; the buffers are 16-byte aligned.
void FillSse2(float* out, int32_t frames, float value);  // aligned stores, four per iteration
void CopySse2(const float* in, float* out, int32_t frames);
// The copy with aligned 32-byte AVX loads and stores, four per iteration (frames a multiple of
// eight): the widest copy of this machine, beside the module's AVX2 scan of held runs. Only on
// a processor with AVX2.
void CopyAvx2(const float* in, float* out, int32_t frames);
// Compares every sample with `held` and stores `output`, 32 samples a test (frames a multiple
// of 32): the held streaming input's bare job.
void HeldScanSse2(const float* in, float* out, int32_t frames, float held, float output);
// The plain per-sample loop: the formula with the C runtime's log10 on every sample.
void PlainLoop(const float* in, float* out, int32_t frames);
// One plain conversion of in[0], then the SSE2 fill.
void FillPlusConversion(const float* in, float* out, int32_t frames);

// The modes of the converter benchmark.
//   kNonStreaming:         a static input holding one value (no conversion after the first run)
//   kNonStreamingNewValue: a static input with a new value every run (one conversion per run)
//   kStreamingHeld:        a streaming input holding one value
//   kStreamingChanging:    a streaming input whose every sample differs from the one before
enum class Mode { kNonStreaming, kNonStreamingNewValue, kStreamingHeld, kStreamingChanging };
constexpr Mode kModes[] = {Mode::kNonStreaming, Mode::kNonStreamingNewValue, Mode::kStreamingHeld,
                           Mode::kStreamingChanging};
const char* ModeName(Mode mode);

// One instance of the module library, hosted through its binary interface by a host that
// answers requests at once and records nothing, so that only the module is measured.
class ConverterRig {
public:
    // Null with *error filled when the library cannot be loaded.
    static std::unique_ptr<ConverterRig> Create(const std::string& library_path, Mode mode,
                                                int32_t frames, std::string* error);
    ~ConverterRig();
    ConverterRig(const ConverterRig&) = delete;
    ConverterRig& operator=(const ConverterRig&) = delete;

    // One block through ProcessEntry, as the host would send it.
    void ProcessBlock() { descriptor_->process_entry(descriptor_, 0, frames_); }
    // For kNonStreamingNewValue: the next of kAlternatingInputs into the first input sample.
    void AlternateFirstInput() { buffers_->in[0] = kAlternatingInputs[flip_ ^= 1]; }
    // Queues, for the next block, a status event (the input's present status again) at every
    // `spacing` frames from its first frame on: frames / spacing events. The next block must
    // follow: the rig counts the instance's clock on by a block here, not in ProcessBlock, so
    // that the other cases' blocks are the host's call and nothing else.
    void QueueStatusEvents(int32_t spacing);
    const float* Output() const { return buffers_->out; }

private:
    ConverterRig() = default;
    std::unique_ptr<host::ModuleLibrary> library_;
    std::unique_ptr<Buffers> buffers_;
    ModuleDescriptor* descriptor_ = nullptr;
    Mode mode_ = Mode::kNonStreaming;
    int32_t frames_ = 0;
    int flip_ = 0;
    uint32_t clock_ = 0;  // the instance's clock at the next block queued for
};

// The host callback for the reference chain: answers at once, records nothing.
int32_t SE_CDECL AnswerChainAtOnce(ChainDescriptor* descriptor, int32_t opcode, int32_t index,
                                   int32_t value, void* pointer, float option);

// Times of one block in nanoseconds by case name ("Fill/1024", "Module/StreamingHeld/32", ...),
// the minimum and the median over the rounds, and the table of ratios computed from them.
struct Figure {
    double min_ns;
    double median_ns;
};
using Figures = std::map<std::string, Figure>;
std::string CaseName(const char* what, int32_t frames);
void PrintRatios(const Figures& figures);

}  // namespace bench
