// Putting the operator's answers into a record.
#pragma once

#include "maker_record.h"

#include <string_view>

// Stores a non-empty SKU and serial number as the text values of the entries
// "SKU" and "SERIAL_NUMBER"; an empty answer keeps the record's value.
// Returns nullptr, or the message to print when the record lacks an entry
// that is needed (its slot 0 must always be in use).
const char *fill_record(MakerRecord &record, std::string_view sku, std::string_view serial_number);
