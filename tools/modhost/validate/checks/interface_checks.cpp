// The checks of the library entry and what the module says about itself: the export of main,
// the descriptor record, opcodes outside the table, and the descriptions of module and pins.
#include "tools/modhost/validate/checks/check_support.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "tools/hostlib/hosted_module.h"
#include "tools/modhost/monitor/pe_image.h"

namespace modhost {
namespace checks {

using host::HostedModule;
using host::HostRequest;

// ----- exports -----------------------------------------------------------------------------

CheckResult CheckExports(const CheckContext& context) {
    Findings findings;
    // Only a PE file has an export table to read here; for other libraries the check rests on
    // calling the entry alone.
    if (IsPeFile(context.library_path)) {
        PeImage image;
        std::string error;
        if (!ReadPeImage(context.library_path, &image, &error)) {
            // A table that cannot be read is a finding but does not end the check, because the
            // entry is already at hand and can still be called.
            findings.Fail(error);
        } else if (std::find(image.exports.begin(), image.exports.end(), "main") ==
                   image.exports.end()) {
            findings.Fail("the export table has no plain \"main\" (it names " +
                          std::to_string(image.exports.size()) + " exports)");
        }
    }
    // Both instances are alive together, so equal descriptor addresses below mean a shared
    // descriptor and not memory handed out again after a release.
    HostedModule first(context.entry);
    HostedModule second(context.entry);
    if (!first.Valid() || !second.Valid()) {
        findings.Fail("main returned null");
        return findings.Result();
    }
    // Catches a main that hands out one static descriptor for all its instances.
    if (first.Descriptor() == second.Descriptor()) {
        findings.Fail("two calls of main returned the same descriptor");
    }
    HostedModule detached(context.entry, false);
    if (!detached.Valid()) {
        findings.Fail("main returned null for a null host callback");
    } else {
        // Opening and processing are where a module is likely to call its host. One that does so
        // without testing the callback for null calls through a null pointer here.
        detached.Open();
        PinBuffers buffers(detached, ReadPins(detached), 64);
        for (int32_t pin : FindAudioPins(context.entry).inputs) {
            detached.AddPinStatus(0, pin, PIN_STREAMING);
        }
        GuardedBlock(detached, buffers, 64, 0.25F, 0, "an instance with a null callback, block 0",
                     &findings);
        if (detached.Close() != 1) {
            findings.Fail("MOD_CLOSE of an instance with a null callback did not answer 1");
        }
    }
    // These two were created but never opened, so this also asks that MOD_CLOSE answers 1 without
    // a MOD_OPEN before it.
    for (HostedModule* module : {&first, &second}) {
        if (module->Close() != 1) {
            findings.Fail("MOD_CLOSE did not answer 1");
        }
    }
    return findings.Result();
}

}  // namespace checks

std::string MissingEntryAdvice(const std::string& library) {
    std::string text;
    PeImage image;
    std::string error;
    // When the file is no PE file or cannot be read, the text stays empty and the advice stands
    // alone; the read error is not passed on.
    if (IsPeFile(library) && ReadPeImage(library, &image, &error)) {
        if (image.exports.empty()) {
            text = "it exports nothing; ";
        } else {
            text = "it exports ";
            // Keeps the message short for a library with a long table: of 11 exports it quotes
            // eight and adds "and 3 more".
            constexpr size_t kListed = 8;
            for (size_t i = 0; i < image.exports.size() && i < kListed; ++i) {
                text += (i == 0 ? "\"" : ", \"") + image.exports[i] + "\"";
            }
            if (image.exports.size() > kListed) {
                text += " and " + std::to_string(image.exports.size() - kListed) + " more";
            }
            text += "; ";
        }
    }
    return text +
           "the entry must be exported under the plain name main: write "
           "SE_MODULE_ENTRY(ClassName) from se_sdk/se_entry.h in one source (se_add_module "
           "exports it), or alias your entry function (a module-definition file: EXPORTS main = "
           "your_entry)";
}

namespace checks {

// ----- descriptor --------------------------------------------------------------------------

namespace {

void InspectDescriptor(const ModuleDescriptor* descriptor, const std::string& when,
                       Findings* findings) {
    // Works on a copy in bytes, so that the layout is tested by offset, as the binary interface
    // fixes it, and not by the names of the struct's fields.
    uint8_t bytes[sizeof(ModuleDescriptor)];
    std::memcpy(bytes, descriptor, sizeof bytes);
    if (Word(bytes, 0) != static_cast<uint32_t>(MODULE_MAGIC)) {
        findings->Fail(when + ": magic at offset 0 is " + Hex(Word(bytes, 0)) + ", not " +
                       Hex(static_cast<uint32_t>(MODULE_MAGIC)));
    }
    for (size_t offset : {size_t{4}, size_t{32}, size_t{44}}) {
        if (Word(bytes, offset) == 0) {
            findings->Fail(when + ": the word at offset " + std::to_string(offset) +
                           " (an entry or the instance) is null");
        }
    }
    if (Word(bytes, 40) != 1) {
        findings->Fail(when + ": the word at offset 40 is " + Hex(Word(bytes, 40)) + ", not 1");
    }
    // Starts at 8, as the words at 0 and 4 were tested above, and passes over the words at 32, 40
    // and 44. What is left, 8 to 31, 36 to 39 and 48 to the end, must be zero.
    for (size_t offset = 8; offset < sizeof bytes; ++offset) {
        const bool field = (offset >= 32 && offset < 36) || (offset >= 40 && offset < 48);
        if (!field && bytes[offset] != 0) {
            findings->Fail(when + ": reserved byte at offset " + std::to_string(offset) + " is " +
                           std::to_string(bytes[offset]) + ", not 0");
            // One finding is enough: a shifted layout would otherwise give one for nearly every
            // byte.
            break;
        }
    }
}

}  // namespace

CheckResult CheckDescriptor(const CheckContext& context) {
    Findings findings;
    // Both live at once, so that equal instance pointers cannot come from reused memory. Only `a`
    // is opened and processed; `b` just lends its pointer for the comparison.
    HostedModule a(context.entry);
    HostedModule b(context.entry);
    if (!a.Valid() || !b.Valid()) {
        findings.Fail("main returned null");
        return findings.Result();
    }
    InspectDescriptor(a.Descriptor(), "right after main", &findings);
    if (a.Descriptor()->instance == b.Descriptor()->instance) {
        findings.Fail("two instances carry the same instance pointer at offset 32");
    }
    // Taken before MOD_OPEN and compared after a block, so one comparison covers both steps; the
    // finding therefore cannot say which of them made the change.
    ModuleDescriptor before;
    std::memcpy(&before, a.Descriptor(), sizeof before);
    a.Open();
    PinBuffers buffers(a, ReadPins(a), 256);
    for (int32_t pin : FindAudioPins(context.entry).inputs) {
        a.AddPinStatus(0, pin, PIN_STREAMING);
    }
    GuardedBlock(a, buffers, 256, 0.25F, 0, "instance 0, block 0", &findings);
    if (std::memcmp(&before, a.Descriptor(), sizeof before) != 0) {
        findings.Fail("the descriptor changed during MOD_OPEN or processing");
    }
    return findings.Result();
}

// ----- unknown opcodes ---------------------------------------------------------------------

CheckResult CheckUnknownOpcodes(const CheckContext& context) {
    Findings findings;
    HostedModule module(context.entry);
    if (!module.Valid()) {
        findings.Fail("main returned null");
        return findings.Result();
    }
    // Read before any unknown opcode is sent, to compare the number of pins at the end.
    const std::vector<PinInfo> pinsBefore = ReadPins(module);
    // The first two lie right past the table, where a bound that is off by one shows. The negative
    // ones catch a test of the upper bound alone, which would let them through to a table lookup.
    const int32_t opcodes[] = {MOD_LAST_OPCODE + 1,
                               MOD_LAST_OPCODE + 2,
                               32,
                               255,
                               0x10000,
                               std::numeric_limits<int32_t>::max(),
                               -1,
                               -2,
                               std::numeric_limits<int32_t>::min()};
    uint8_t scratch[256];
    // The same opcodes go to the instance twice, once merely created and once opened, since a
    // module may take another path in each state.
    for (const char* when : {"before MOD_OPEN", "after MOD_OPEN"}) {
        // The idle answer is compared across the unknown opcodes alone: a module may queue an
        // event of its own in MOD_OPEN (or in any call that may queue one), which rightly
        // turns the answer to 0.
        const bool idleBefore = module.IsIdle();
        for (int32_t opcode : opcodes) {
            // Filled again for each opcode, so that a write is charged to the opcode that made it.
            // The pattern is not zero, so a module that clears the record shows as well.
            std::memset(scratch, 0xA5, sizeof scratch);
            // Requests from earlier calls stay in the list, so only growth across this one call
            // counts against the opcode.
            const size_t requests = module.requests.size();
            // The index, value and record are real ones, so an opcode wrongly taken for a known
            // one has something to act on and to write to.
            const int32_t answer = module.Dispatch(opcode, 3, 7, scratch, 1.5F);
            if (answer != 0) {
                findings.Fail(std::string(when) + ": opcode " + std::to_string(opcode) +
                              " answered " + std::to_string(answer) + ", not 0");
            }
            if (module.requests.size() != requests) {
                findings.Fail(std::string(when) + ": opcode " + std::to_string(opcode) +
                              " made a host request");
            }
            if (std::count(scratch, scratch + sizeof scratch, 0xA5) != sizeof scratch) {
                findings.Fail(std::string(when) + ": opcode " + std::to_string(opcode) +
                              " wrote into the record it was passed");
            }
        }
        // The two answers differ in this branch, so the present one is the opposite of
        // `idleBefore`: if it was 1, the finding says 0 now and 1 before.
        if (module.IsIdle() != idleBefore) {
            findings.Fail(std::string(when) + ": after unknown opcodes MOD_IS_IDLE answers " +
                          (idleBefore ? "0" : "1") + ", where it answered " +
                          (idleBefore ? "1" : "0") + " right before them");
        }
        // Opens at the end of the first pass, after its idle comparison; the second pass then
        // takes its own idle answer from the opened instance.
        if (std::string(when) == "before MOD_OPEN") {
            module.Open();
        }
    }
    // Compares the number of pins only; whether each description stays the same is for
    // CheckPinEnumeration.
    const std::vector<PinInfo> pinsAfter = ReadPins(module);
    if (pinsAfter.size() != pinsBefore.size()) {
        findings.Fail("after unknown opcodes the module describes " +
                      std::to_string(pinsAfter.size()) + " pins instead of " +
                      std::to_string(pinsBefore.size()));
    }
    return findings.Result();
}

// ----- describing --------------------------------------------------------------------------

CheckResult CheckDescribeBeforeOpen(const CheckContext& context) {
    Findings findings;
    HostedModule module(context.entry);
    if (!module.Valid()) {
        findings.Fail("main returned null");
        return findings.Result();
    }
    // The host's record is larger than the three words the module may write.
    uint8_t record[64];
    // The pattern makes writes visible in two places: anywhere when the answer is 0, and past the
    // description whatever the answer is.
    std::memset(record, 0xA5, sizeof record);
    const int32_t answer = module.Dispatch(MOD_DESCRIBE_MODULE, 0, 0, record);
    if (answer == 0) {
        // The framework's default: no description, and the record stays as it was.
        findings.Note("the module does not describe itself (MOD_DESCRIBE_MODULE answered 0)");
        if (std::count(record, record + sizeof record, 0xA5) != sizeof record) {
            findings.Fail("MOD_DESCRIBE_MODULE answered 0 but wrote into the record");
        }
    } else if (answer != 1) {
        findings.Fail("MOD_DESCRIBE_MODULE before MOD_OPEN answered " + std::to_string(answer) +
                      ", not 0 or 1");
    } else {
        ModuleDescription description;
        // Copies the three pointers out of the byte record; the texts they point to remain the
        // module's.
        std::memcpy(&description, record, sizeof description);
        const char* names[] = {"name", "identifier", "about text"};
        const char* texts[] = {description.name, description.id, description.about};
        // The name and the identifier must hold text. The about text, at index 2, may be empty and
        // is the only one given true as Printable's last argument, but like the others it may not
        // be null.
        for (int i = 0; i < 3; ++i) {
            if (texts[i] == nullptr) {
                findings.Fail(std::string("the ") + names[i] + " is null");
            } else if (!Printable(texts[i], 65536, i == 2)) {
                findings.Fail(std::string("the ") + names[i] +
                              " holds control characters or no terminator");
            } else if (i < 2 && texts[i][0] == '\0') {
                findings.Fail(std::string("the ") + names[i] + " is empty");
            }
        }
    }
    // Runs for every answer, so a module that answers 0 and still writes this far gets two
    // findings.
    for (size_t i = sizeof(ModuleDescription); i < sizeof record; ++i) {
        if (record[i] != 0xA5) {
            findings.Fail("MOD_DESCRIBE_MODULE wrote byte " + std::to_string(i) +
                          " of the host's record, past the three words");
            break;
        }
    }
    if (ReadPins(module).empty()) {
        findings.Fail("MOD_DESCRIBE_PIN before MOD_OPEN describes no pin");
    }
    // Comes last so that the list also holds what was asked during main and while ReadPins
    // described the pins. The instance is never opened here, so each request in it is a finding.
    for (const HostRequest& request : module.requests) {
        findings.Fail("asked the host for " + HostRequestName(request.opcode) + " during " +
                      RequestOrigin(request) + " before MOD_OPEN");
    }
    return findings.Result();
}

// Reads one pin description into a record of 64 bytes pre-filled with a pattern.
namespace {

// Keeps all 64 bytes and not just the description, so that callers can see writes past it.
struct RawDescription {
    int32_t answer;
    uint8_t bytes[64];
};

RawDescription DescribeRaw(HostedModule& module, int32_t index) {
    RawDescription raw;
    std::memset(raw.bytes, 0xA5, sizeof raw.bytes);
    raw.answer = module.Dispatch(MOD_DESCRIBE_PIN, index, 0, raw.bytes);
    return raw;
}

}  // namespace

CheckResult CheckPinEnumeration(const CheckContext& context) {
    Findings findings;
    HostedModule module(context.entry);
    if (!module.Valid()) {
        findings.Fail("main returned null");
        return findings.Result();
    }
    std::vector<RawDescription> first;
    // The bound ends the loop for a module that answers 1 to every index.
    for (int32_t index = 0; index < kMaxPins; ++index) {
        RawDescription raw = DescribeRaw(module, index);
        // Any answer but 1 ends the run, also one that is neither 0 nor 1. If pin 3 answers 2, the
        // count is 3, and index 3 is asked again among the indexes outside, where the 2 becomes a
        // finding.
        if (raw.answer != 1) {
            break;
        }
        first.push_back(raw);
    }
    const auto count = static_cast<int32_t>(first.size());
    if (count == 0) {
        findings.Fail("pin 0 is not described");
    }
    // With the run cut off at the limit, the indexes right after it may be real pins, so they are
    // not asked below.
    const bool limited = count == kMaxPins;
    if (limited) {
        findings.Fail("every index from 0 to " + std::to_string(kMaxPins - 1) +
                      " is described: modhost enumerates at most " + Grouped(kMaxPins) +
                      " pins, so the end of this run (if it has one) is not checked");
    }
    for (int32_t index = 0; index < count; ++index) {
        const uint8_t* bytes = first[static_cast<size_t>(index)].bytes;
        std::string pin = "pin " + std::to_string(index);
        PinDescription d;
        // The four fields take the first 16 bytes of the record; the pattern must still stand from
        // byte 16 on.
        std::memcpy(&d, bytes, 16);
        // The name joins the label only if it is readable, so that a broken one cannot spoil the
        // findings that follow; it gets its own finding further down.
        if (d.name != nullptr && Printable(d.name, 4096, false)) {
            pin += " \"" + std::string(d.name) + "\"";
        }
        for (size_t i = 16; i < sizeof first[0].bytes; ++i) {
            if (bytes[i] != 0xA5) {
                findings.Fail(pin + ": byte " + std::to_string(i) +
                              " of the record was written, past the four fields");
                break;
            }
        }
        if (d.direction != PIN_IN && d.direction != PIN_OUT) {
            findings.Fail(pin + ": direction " + std::to_string(d.direction) +
                          " is neither PIN_IN nor PIN_OUT");
        }
        const int32_t types[] = {DATA_INT16, DATA_HOST_DELIVERED, DATA_BOOL, DATA_AUDIO,
                                 DATA_WORD32};
        if (std::find(std::begin(types), std::end(types), d.data_type) == std::end(types)) {
            findings.Fail(pin + ": unknown data type " + std::to_string(d.data_type));
        }
        // A pin of type DATA_HOST_DELIVERED may leave the variable null; the other types may not.
        if (d.variable == nullptr && d.data_type != DATA_HOST_DELIVERED) {
            findings.Fail(pin + ": names no variable");
        }
        if (d.name == nullptr || !Printable(d.name, 4096, false)) {
            findings.Fail(pin + ": has no readable name");
        }
    }
    // Past the run, and below it, every index answers 0 and writes nothing.
    std::vector<int32_t> outside = {-1, -2, std::numeric_limits<int32_t>::min(),
                                    std::numeric_limits<int32_t>::max()};
    // Asks 64 indexes past the run to find pins behind a gap. With 5 pins these are 5 to 68: if 5
    // answers 0 but 9 answers 1, enumeration stopped at 5 and pin 9 would stay hidden from a host
    // that counts the same way.
    for (int32_t index = count; index < count + 64 && !limited; ++index) {
        outside.push_back(index);
    }
    for (int32_t index : outside) {
        const RawDescription raw = DescribeRaw(module, index);
        if (raw.answer != 0) {
            // Index `count` itself is not called a gap, since it is where the run stopped; nor are
            // the negative indexes, which lie below the run.
            findings.Fail("index " + std::to_string(index) + " answered " +
                          std::to_string(raw.answer) + " although the run of pins ends at " +
                          std::to_string(count) + (index > count ? " (a gap)" : ""));
        } else if (std::count(raw.bytes, raw.bytes + sizeof raw.bytes, 0xA5) != sizeof raw.bytes) {
            // An answer of 0 has to leave the whole record alone, the four fields included.
            findings.Fail("index " + std::to_string(index) +
                          " answered 0 but wrote into the record");
        }
    }
    // The same answers every time, before and after MOD_OPEN.
    for (int round = 0; round < 3; ++round) {
        // Rounds 0 and 1 ask the instance before MOD_OPEN, which shows answers that change by
        // themselves; round 2 asks after it, which shows pins that MOD_OPEN alters.
        if (round == 2) {
            module.Open();
        }
        for (int32_t index = 0; index < count; ++index) {
            const RawDescription again = DescribeRaw(module, index);
            // Compares the fields as bytes, pointers included: a name given at a new address
            // counts as a different description even if its text is the same. The bytes past 16
            // were judged above.
            if (again.answer != 1 ||
                std::memcmp(again.bytes, first[static_cast<size_t>(index)].bytes, 16) != 0) {
                findings.Fail("pin " + std::to_string(index) + " is described differently " +
                              (round == 2 ? "after MOD_OPEN" : "when asked again"));
            }
        }
    }
    return findings.Result();
}

}  // namespace checks
}  // namespace modhost
