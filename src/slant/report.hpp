// The slant report file: fixed-width fields for heights (integer fields)
// and contents (F12.2 fields, asterisks when the number does not fit), and
// the replacement of the whole file by a new report.
#pragma once
#include <string>

namespace densora::slant {

// Height rounded to the nearest integer (halves away from zero), right
// aligned in `width` characters; asterisks when too wide or not finite.
std::string height_field(double h, int width);

// A content (already in 10^15 m^-2) with 2 decimals, right aligned in 12
// characters; asterisks when too wide; NaN and infinities spelled out.
std::string content_field(double v);

// Replaces the report file at `path` by `text`, all or nothing: after a
// failed write (a full disk, a file size limit) the file holds the previous
// report, and OSError names it. A symbolic link is followed (the file it
// names is replaced); the file keeps its permission bits and owner; a file
// that may not be written is refused as before. Files that cannot be
// replaced by a new one as they are (not regular, hard-linked, of an owner
// this process cannot give, in a directory it may not write) are overwritten
// in place.
void write_report(const std::string& path, const std::string& text);

}  // namespace densora::slant
