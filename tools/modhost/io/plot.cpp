// The SVG plot of a whole session's record: the streaming plot (plot_envelope.h), fed the record
// as one block.
#include "tools/modhost/io/plot.h"

#include "tools/modhost/io/plot_envelope.h"
#include "tools/modhost/io/record_blocks.h"

namespace modhost {

std::string PlotSvg(const SessionRecord& record) {
    io::PlotEnvelope plot;
    std::string error;
    return io::FeedWhole(record, &plot, &error) ? plot.Svg() : std::string();
}

}  // namespace modhost
