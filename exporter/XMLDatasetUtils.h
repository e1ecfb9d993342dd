#pragma once
// Helpers of the XML data packet writer.
#include "exporter/MemoryTable.h"

namespace outwarder {

// The data-type word of a field in the packet ("string", "integer", ...);
// wide-string fields share "string" with ordinary text fields, and an unknown
// type gives "unknown".
const char* FieldTypeName(TFieldType type);

}  // namespace outwarder
