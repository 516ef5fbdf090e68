// The JSON report document written as it is made: the same bytes as
// to_json_document (the encoding of the report's dictionary form, which stays
// the one definition of the document), without holding the document or its
// dictionary form whole. The per-process data, the process overview and the
// long lists are written from the records one by one; the small members are
// written from their dictionary form.
#pragma once

#include "kavrel/output/sink.h"
#include "kavrel/report/records.h"

namespace kavrel {

/// Writes the document (without a final line feed) into `out`.
void write_json_document(const SELinuxReport& report, OutputSink& out);

}  // namespace kavrel
