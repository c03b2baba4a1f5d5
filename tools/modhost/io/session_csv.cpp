// Writes a whole session's record as the CSV table: the streaming writer, fed the record as one
// block.
#include "tools/modhost/io/session_csv.h"

#include "tools/modhost/io/record_blocks.h"
#include "tools/modhost/io/stream_writers.h"

namespace modhost {

bool WriteSessionCsv(const std::string& path, const SessionRecord& record, std::string* error) {
    io::CsvStreamWriter writer(path);
    return io::FeedWhole(record, &writer, error);
}

}  // namespace modhost
