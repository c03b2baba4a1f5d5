// Reads a PE file's headers, imports and exports without loading it.
#include "tools/modhost/monitor/pe_image.h"

#include <cstdio>
#include <cstring>

#include "tools/hostlib/files.h"

namespace modhost {

namespace {

// Owns the file's bytes and reads little-endian numbers and text from them. A number that does not
// fit in the file reads as 0, so a caller that must tell a real 0 from a missing one asks Has
// first.
class Reader {
public:
    explicit Reader(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
    // Subtracting only after the first test keeps a huge offset plus width from wrapping round. In
    // a 10-byte file, width 2 fits at offset 8 but not at offset 9.
    bool Has(size_t offset, size_t width) const {
        return offset <= bytes_.size() && width <= bytes_.size() - offset;
    }
    uint32_t U16(size_t offset) const {
        return Has(offset, 2) ? static_cast<uint32_t>(bytes_[offset] | (bytes_[offset + 1] << 8))
                              : 0;
    }
    uint32_t U32(size_t offset) const {
        return Has(offset, 4) ? U16(offset) | (U16(offset + 2) << 16) : 0;
    }
    // Stops at a NUL, at the end of the file or after 512 characters without telling which; NameAt
    // works that out from the length.
    std::string Text(size_t offset) const {
        std::string text;
        while (offset < bytes_.size() && bytes_[offset] != 0 && text.size() < 512) {
            text.push_back(static_cast<char>(bytes_[offset++]));
        }
        return text;
    }
    size_t Size() const { return bytes_.size(); }

private:
    std::vector<uint8_t> bytes_;
};

// The address is relative to the image base and file_offset counts from the start of the file;
// FileRange turns the one into the other.
struct Section {
    uint32_t address;
    uint32_t virtual_size;
    uint32_t raw_size;
    uint32_t file_offset;
};

// The file offset of `size` bytes at the relative virtual address `rva`, when they lie in the
// part of one section that the file holds; false otherwise.
bool FileRange(const std::vector<Section>& sections, uint32_t rva, uint32_t size, size_t* offset) {
    for (const Section& s : sections) {
        // Each difference is taken only after a comparison has shown that it cannot go below zero.
        // For a section at 0x1000 with 0x200 raw bytes at file offset 0x400, RVA 0x1010 gives
        // 0x410, while two bytes at 0x11FF run past the raw data and do not match.
        if (rva >= s.address && rva - s.address < s.raw_size &&
            size <= s.raw_size - (rva - s.address)) {
            *offset = s.file_offset + static_cast<size_t>(rva - s.address);
            return true;
        }
    }
    return false;
}

// A NUL-terminated name at `rva` within the file, or false.
bool NameAt(const Reader& r, const std::vector<Section>& sections, uint32_t rva,
            std::string* name) {
    size_t offset = 0;
    if (!FileRange(sections, rva, 1, &offset)) {
        return false;
    }
    *name = r.Text(offset);
    // The byte after the text must exist, which rules out a name cut off by the end of the file,
    // and a length of 512 means that Text hit its limit. An empty name passes.
    return r.Has(offset + name->size(), 1) && name->size() < 512;
}

std::string Hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(value));
    return text;
}

bool ReadFile(const std::string& path, std::vector<uint8_t>* bytes) {
    std::string text;
    std::string error;
    if (!host::ReadWholeFile(path, &text, &error)) {
        return false;
    }
    bytes->assign(text.begin(), text.end());
    return true;
}

// Offset of the "PE\0\0" signature, or 0.
size_t PeHeader(const Reader& r) {
    if (r.U16(0) != 0x5A4D) {  // "MZ"
        return 0;
    }
    const size_t header = r.U32(0x3C);
    // An offset outside the file reads as 0 and fails the comparison. Returning 0 for "none" is
    // unambiguous, since a file that got this far has "MZ" at offset 0 and cannot have the
    // signature there.
    return r.U32(header) == 0x00004550 ? header : 0;
}

}  // namespace

// Returns a string literal for every value, so the caller has nothing to free and no null to
// handle.
const char* MachineName(uint16_t machine) {
    switch (machine) {
        case 0x014C:
            return "i386 (32-bit x86)";
        case 0x8664:
            return "x86-64 (64-bit)";
        case 0xAA64:
            return "ARM64";
        case 0x01C4:
            return "ARM Thumb-2";
        default:
            return "unknown machine";
    }
}

bool IsPeFile(const std::string& path) {
    std::vector<uint8_t> bytes;
    return ReadFile(path, &bytes) && PeHeader(Reader(std::move(bytes))) != 0;
}

// Goes through the headers and the section table before the directories, because their addresses
// can be mapped only once the sections are known. The image is reset first and filled along the
// way, so after a failure it may hold part of the data.
bool ReadPeImage(const std::string& path, PeImage* image, std::string* error) {
    *image = PeImage();
    std::vector<uint8_t> bytes;
    if (!ReadFile(path, &bytes)) {
        *error = "no such file: " + path;
        return false;
    }
    const Reader r(std::move(bytes));
    const size_t pe = PeHeader(r);
    if (pe == 0) {
        *error = "not a PE image (no MZ/PE header): " + path;
        return false;
    }
    // Every header, table and name is checked to lie within the file: a damaged image is
    // refused here rather than handed to a loader that may not come back from it.
    const size_t coff = pe + 4;
    if (!r.Has(coff, 20)) {
        *error = "truncated PE header: " + path;
        return false;
    }
    image->machine = static_cast<uint16_t>(r.U16(coff));
    const uint32_t sectionCount = r.U16(coff + 2);
    const uint32_t optionalSize = r.U16(coff + 16);
    image->dll = (r.U16(coff + 18) & 0x2000U) != 0;
    const size_t optional = coff + 20;
    if (!r.Has(optional, optionalSize) || optionalSize < 2) {
        *error = "truncated optional header: " + path;
        return false;
    }
    const uint32_t magic = r.U16(optional);
    image->pe32 = magic == 0x10B;
    if (magic != 0x10B && magic != 0x20B) {
        *error = "unknown optional header";
        return false;
    }
    // The directory entries start 96 bytes into a PE32 optional header and 112 into a PE32+ one,
    // with their count in the four bytes just before. Sixteen entries of 8 bytes in a PE32 header
    // need 96 + 128 = 224 bytes.
    const size_t directoryOffset = image->pe32 ? 96 : 112;
    const uint32_t directoryCount =
        optionalSize >= directoryOffset ? r.U32(optional + directoryOffset - 4) : 0;
    if (directoryCount > 16 || directoryOffset + 8 * directoryCount > optionalSize) {
        *error = "the optional header's " + std::to_string(directoryCount) +
                 " data directories do not fit in it: " + path;
        return false;
    }
    const size_t directories = optional + directoryOffset;

    std::vector<Section> sections;
    const size_t table = optional + optionalSize;
    for (uint32_t i = 0; i < sectionCount; ++i) {
        const size_t s = table + 40 * static_cast<size_t>(i);
        if (!r.Has(s, 40)) {
            *error = "truncated section table";
            return false;
        }
        const Section section{r.U32(s + 12), r.U32(s + 8), r.U32(s + 16), r.U32(s + 20)};
        // A section without raw data takes up no room in the file, so its offset is not checked.
        if (section.raw_size != 0 && !r.Has(section.file_offset, section.raw_size)) {
            *error = "section " + std::to_string(i + 1) + "'s data (" +
                     std::to_string(section.raw_size) + " bytes at " + Hex(section.file_offset) +
                     ") lies past the end of the file (" + std::to_string(r.Size()) +
                     " bytes): " + path;
            return false;
        }
        sections.push_back(section);
    }
    // A directory with an address must lie in the file; its size is at least its first record.
    const auto directory = [&](uint32_t index, const char* what, uint32_t least, size_t* offset) {
        const uint32_t rva = index < directoryCount ? r.U32(directories + 8 * index) : 0;
        const uint32_t size = index < directoryCount ? r.U32(directories + 8 * index + 4) : 0;
        if (rva == 0) {
            return false;
        }
        if (!FileRange(sections, rva, size > least ? size : least, offset)) {
            *error = std::string("the ") + what + " directory (RVA " + Hex(rva) + ", " +
                     std::to_string(size) + " bytes) lies outside the file: " + path;
        }
        // An absent directory returned false above with the error still empty. That lets the check
        // after each directory's block tell an absent one, which is fine, from one outside the
        // file.
        return error->empty();
    };
    // Has to come before the first call of directory, which takes any text in here as a failure.
    error->clear();

    size_t exports = 0;
    if (directory(0, "export", 40, &exports)) {
        const uint32_t names = r.U32(exports + 24);
        // A huge count can make 4 * names wrap to a small size that FileRange accepts: 0x40000000
        // gives 0. The limit of 65536 still refuses it before the loop runs.
        size_t nameTable = 0;
        if (!NameAt(r, sections, r.U32(exports + 12), &image->export_name) ||
            (names > 0 && !FileRange(sections, r.U32(exports + 32), 4 * names, &nameTable)) ||
            names > 65536) {
            *error = "the export directory names data outside the file: " + path;
            return false;
        }
        for (uint32_t i = 0; i < names; ++i) {
            std::string name;
            if (!NameAt(r, sections, r.U32(nameTable + 4 * static_cast<size_t>(i)), &name)) {
                *error = "export " + std::to_string(i) + "'s name lies outside the file: " + path;
                return false;
            }
            image->exports.push_back(name);
        }
    }
    if (!error->empty()) {
        return false;
    }

    size_t descriptor = 0;
    if (directory(1, "import", 20, &descriptor)) {
        // Each 20-byte descriptor is mapped again from its RVA, so a table that leaves its
        // section's raw data is refused. A closing entry, with name and address table both 0, ends
        // the walk, not the directory's stated size.
        for (int i = 0;; ++i) {
            size_t check = 0;
            if (i >= 4096 ||
                !FileRange(sections, r.U32(directories + 8) + 20 * static_cast<uint32_t>(i), 20,
                           &check)) {
                *error =
                    "the import directory ends without its closing entry within the file: " + path;
                return false;
            }
            descriptor = check;
            const uint32_t lookup = r.U32(descriptor);
            const uint32_t name = r.U32(descriptor + 12);
            const uint32_t thunks = r.U32(descriptor + 16);
            if (name == 0 && thunks == 0) {
                break;
            }
            std::string library;
            if (!NameAt(r, sections, name, &library)) {
                *error = "import " + std::to_string(i + 1) + "'s name (RVA " + Hex(name) +
                         ") lies outside the file: " + path;
                return false;
            }
            // The names of what it imports, through the lookup table (or the address table).
            const uint32_t list = lookup != 0 ? lookup : thunks;
            // This list is walked only to check it: the image keeps the library's name and drops
            // the imported ones.
            for (uint32_t k = 0;; ++k) {
                size_t entry = 0;
                if (k >= 65536 || !FileRange(sections, list + 4 * k, 4, &entry)) {
                    *error = "the import list of " + library;
                    *error += " runs outside the file: " + path;
                    return false;
                }
                const uint32_t item = r.U32(entry);
                if (item == 0) {
                    break;
                }
                std::string imported;
                if ((item & 0x80000000U) == 0 && !NameAt(r, sections, item + 2, &imported)) {
                    *error = "a name imported from " + library;
                    *error += " lies outside the file: " + path;
                    return false;
                }
            }
            image->imports.push_back(library);
        }
    }
    if (!error->empty()) {
        return false;
    }
    return true;
}

}  // namespace modhost
