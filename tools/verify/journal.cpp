/*
 * Keeps a text record of the finished items of a sweep, so that an interrupted one can go on. Open
 * locks the file, checks its records against the config and the plan, and then restores the done
 * flags and totals, starts a new journal or gives an error. Record appends an item's mismatch
 * lines and then its done line, which acts as the commit mark: what follows the last one is cut
 * off by the next Open. Until Open has set file_, Record writes nothing and reports success.
 */
#include "tools/verify/journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace verify {

namespace {

const std::string kHeader = "# conversion sweep journal";

// Reads errno, so it has to be called before another call, such as close, can change it.
std::string SystemError() {
    return std::strerror(errno);
}

bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// A count as the journal writes it: decimal digits, no sign, no leading zero, within 64 bits.
bool ParseCount(const std::string& text, uint64_t* value) {
    // The largest 64-bit value, 18446744073709551615, has 20 digits. "0" passes, "010" does not,
    // so each count has one spelling.
    if (text.empty() || text.size() > 20 || (text.size() > 1 && text[0] == '0')) {
        return false;
    }
    uint64_t n = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        const auto digit = static_cast<uint64_t>(c - '0');
        // Tests for overflow before it can happen. With n = 1844674407370955161, a digit of 5
        // gives exactly UINT64_MAX and passes; for 6 the bound is one lower and the count is
        // refused.
        if (n > (UINT64_MAX - digit) / 10) {
            return false;
        }
        n = n * 10 + digit;
    }
    *value = n;
    return true;
}

// Fields separated by single spaces; false for an empty field (two spaces, a space at an end).
bool SplitFields(const std::string& text, std::vector<uint64_t>* fields) {
    size_t begin = 0;
    for (;;) {
        // Without another space, find returns npos and the minimum makes the field run to the end.
        // After a trailing space, begin equals the size, the field is empty and ParseCount refuses
        // it.
        const size_t end = std::min(text.find(' ', begin), text.size());
        uint64_t value = 0;
        if (!ParseCount(text.substr(begin, end - begin), &value)) {
            return false;
        }
        fields->push_back(value);
        if (end == text.size()) {
            return true;
        }
        begin = end + 1;
    }
}

bool Printable(const std::string& text) {
    for (const char c : text) {
        // Bytes from 0x80 up fail whether char is signed or not: they are either negative or above
        // 0x7E.
        if (c < 0x20 || c > 0x7E) {
            return false;
        }
    }
    return true;
}

// A line of the file as a message shows it: printable, and not too long.
std::string Shown(const std::string& line, size_t limit = 80) {
    std::string shown;
    for (const char c : line.substr(0, limit)) {
        if (c >= 0x20 && c <= 0x7E) {
            shown += c;
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(c));
            shown += escaped;
        }
    }
    return line.size() > limit ? shown + "..." : shown;
}

// Checks one done line (its fields after "done ") and the mismatch lines before it against the
// plan; "" when it may count, else the reason.
std::string CheckDone(const std::string& fieldText, const Plan& plan, size_t targets,
                      const std::vector<char>& done, size_t lines, Totals* item,
                      size_t* itemIndex) {
    // With one target, "1 4295 0 0" means item 1, 4295 patterns, no differences and no mismatches.
    // The count of fields is checked first because the accesses and the copy below depend on it.
    std::vector<uint64_t> fields;
    if (!SplitFields(fieldText, &fields) || fields.size() != 3 + targets) {
        return "a done line holds " + std::to_string(3 + targets) +
               " counts (item, patterns, differences, mismatches of each target)";
    }
    const uint64_t index = fields[0];
    // Must come before the index is used on `done`.
    if (index >= plan.Items()) {
        return "item " + std::to_string(index) + " is not in the plan (items 0 to " +
               std::to_string(plan.Items() - 1) + ")";
    }
    if (done[index] != 0) {
        return "item " + std::to_string(index) + " is done twice";
    }
    item->patterns = fields[1];
    item->builds_differ = fields[2];
    std::copy(fields.begin() + 3, fields.end(), item->mismatches.begin());
    const uint64_t planned = plan.PatternsOf(static_cast<size_t>(index));
    if (item->patterns != planned) {
        return "item " + std::to_string(index) + " records " + std::to_string(item->patterns) +
               " patterns, the plan gives it " + std::to_string(planned);
    }
    for (const uint64_t m : item->mismatches) {
        if (m > planned) {
            return "item " + std::to_string(index) + " records more mismatches than patterns";
        }
    }
    // Each pattern can add at most one difference for each target after the first, so with a
    // single target the bound is 0.
    if (item->builds_differ > planned * (targets - 1)) {
        return "item " + std::to_string(index) + " records more differences between the builds " +
               "than it can have";
    }
    // An item with many failures keeps a limited number of their lines, so the expected number is
    // the smaller of the two. A line lost or added by hand shows up here.
    const uint64_t kept = std::min<uint64_t>(item->Failures(), kLinesKeptPerItem);
    if (lines != kept) {
        return "item " + std::to_string(index) + " records " + std::to_string(item->Failures()) +
               " mismatches and differences, and " + std::to_string(lines) +
               " mismatch lines before it (it must have " + std::to_string(kept) + ")";
    }
    *itemIndex = static_cast<size_t>(index);
    return "";
}

}  // namespace

Journal::~Journal() {
    if (file_ != nullptr) {
        std::fclose(file_);  // also releases the lock
    }
}

JournalState Journal::Open(const std::string& path, const std::string& config, bool fresh,
                           const Plan& plan, std::vector<char>* done, Totals* totals,
                           std::string* error) {
    path_ = path;
    const size_t targets = totals->mismatches.size();
    // Sized before anything can fail, so the caller gets one flag for each item even after a
    // refusal.
    done->assign(plan.Items(), 0);

    // There is no O_TRUNC because the file may be something else entirely and must survive a
    // refusal. O_CLOEXEC keeps the descriptor, and the lock that goes with it, out of programs
    // started later.
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        *error = "cannot open the journal " + path + ": " + SystemError();
        return JournalState::kRefused;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        *error = path + " is not a regular file, so not a sweep journal";
        return JournalState::kRefused;
    }
    // Two sweeps appending to one journal would interleave their records.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        *error = errno == EWOULDBLOCK ? path + " is in use by another sweep"
                                      : "cannot lock " + path + ": " + SystemError();
        close(fd);
        return JournalState::kRefused;
    }
    // From here file_ owns the descriptor and the destructor closes both; the error paths above
    // have to close fd themselves.
    file_ = fdopen(fd, "r+");
    if (file_ == nullptr) {
        *error = "cannot open the journal " + path + ": " + SystemError();
        close(fd);
        return JournalState::kFailed;
    }

    // Read everything first; nothing counts, and nothing in the file changes, unless all of it
    // passes.
    const Totals none = *totals;
    const std::string refused =
        "; the journal is refused and left as it is (--fresh starts the "
        "sweep over, or give another --journal)";
    char* buffer = nullptr;
    size_t capacity = 0;
    off_t offset = 0;
    off_t committed = 0;  // the end of the last record that counts
    size_t number = 0;
    bool resume = false;
    std::vector<std::string> pending;  // mismatch lines of the item not done yet
    std::string why;
    JournalState failure = JournalState::kRefused;
    for (;;) {
        const ssize_t n = getline(&buffer, &capacity, file_);
        if (n <= 0) {
            // getline returns -1 at the end of the file and on an error alike; feof tells them
            // apart.
            if (std::feof(file_) == 0) {
                why = "cannot read the journal " + path + ": " + SystemError();
                failure = JournalState::kFailed;
            }
            break;
        }
        ++number;
        const bool complete = buffer[n - 1] == '\n';
        const std::string line(buffer, static_cast<size_t>(complete ? n - 1 : n));
        if (number == 1) {
            // A header cut off while the journal was created is an empty journal.
            if (complete ? line != kHeader : !StartsWith(kHeader, line)) {
                why = path;
                why += " is not a sweep journal (its first line is not \"";
                why += kHeader;
                why += "\"); it is left as it is";
                break;
            }
        } else if (!complete) {
            // If this is the config line, `resume` is still false and the journal is started anew.
            break;  // cut off while it was written: dropped
        } else if (number == 2) {
            if (!StartsWith(line, "config ")) {
                why = path;
                why += ":2: not a sweep journal's config line";
                why += refused;
                break;
            }
            // Looked at only after the header and the start of the config line have matched, so
            // --fresh does not empty a file that is not a sweep journal.
            if (fresh) {
                break;
            }
            if (line != config) {
                why = path + " belongs to another sweep (other module files, workers, " +
                      "verifier or plan):\n  journal:  " + Shown(line, 400) +
                      "\n  this run: " + Shown(config, 400) + "\n" + refused.substr(2);
                break;
            }
            resume = true;
        } else if (StartsWith(line, "line ")) {
            const std::string text = line.substr(5);
            if (!Printable(text) ||
                !(StartsWith(text, "mismatch ") || StartsWith(text, "builds differ "))) {
                why = "not a mismatch line";
            } else if (pending.size() == kLinesKeptPerItem) {
                why = "more than " + std::to_string(kLinesKeptPerItem) +
                      " mismatch lines for one item";
            } else {
                pending.push_back(text);
            }
        } else if (StartsWith(line, "done ")) {
            Totals item(targets);
            size_t index = 0;
            why = CheckDone(line.substr(5), plan, targets, *done, pending.size(), &item, &index);
            if (why.empty()) {
                (*done)[index] = 1;
                item.lines = std::move(pending);
                // A moved-from vector has an unspecified content, and the next item's lines must
                // start from none.
                pending.clear();
                totals->Add(item);
            }
        } else {
            why = "not a journal record";
        }
        // The checks of the first two lines write their complete messages themselves.
        if (number > 2 && !why.empty()) {
            std::string located = path;
            located += ":" + std::to_string(number) + ": ";
            located += why;
            located += ": \"" + Shown(line) + "\"";
            located += refused;
            why = located;
            break;
        }
        offset += n;
        // Mismatch lines advance `offset` but not `committed`, so lines whose done line never
        // arrived lie behind the cut.
        if (number == 2 || StartsWith(line, "done ")) {
            committed = offset;
        }
    }
    std::free(buffer);
    // Records before a bad one have already been added; restoring both outputs keeps a refusal
    // from counting half a journal.
    if (!why.empty() || !resume) {
        done->assign(plan.Items(), 0);
        *totals = none;
    }
    if (!why.empty()) {
        *error = why;
        return failure;
    }

    // Resume after the last record that counts, or start a new journal.
    if (!resume) {
        committed = 0;
    }
    // C requires a reposition between reading and writing the same stream. Cutting the tail makes
    // the next record start on a line of its own.
    if (fseeko(file_, committed, SEEK_SET) != 0 || ftruncate(fileno(file_), committed) != 0) {
        *error =
            "cannot cut the journal " + path + " after its last finished item: " + SystemError();
        return JournalState::kFailed;
    }
    if (!resume) {
        const std::string text = kHeader + "\n" + config + "\n";
        if (std::fputs(text.c_str(), file_) < 0 || std::fflush(file_) != 0) {
            *error = "cannot write the journal " + path + ": " + SystemError();
            return JournalState::kFailed;
        }
    }
    return JournalState::kOpen;
}

// Each line of `result` must be printable, begin with "mismatch " or "builds differ ", and agree
// in number with the counts, or the next Open refuses the journal.
bool Journal::Record(size_t item, const Totals& result, std::string* error) {
    if (file_ == nullptr) {
        return true;
    }
    std::string text;
    for (const std::string& line : result.lines) {
        text += "line " + line + "\n";
    }
    text += "done " + std::to_string(item) + " " + std::to_string(result.patterns) + " " +
            std::to_string(result.builds_differ);
    for (const uint64_t m : result.mismatches) {
        text += " " + std::to_string(m);
    }
    text += "\n";
    // Flushing after each item makes a full disk show up here, and leaves at most the current
    // record incomplete if the process ends.
    if (std::fputs(text.c_str(), file_) < 0 || std::fflush(file_) != 0) {
        *error = "cannot write the journal " + path_ + ": " + SystemError();
        return false;
    }
    return true;
}

}  // namespace verify
