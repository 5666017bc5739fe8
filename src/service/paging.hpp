#pragma once
// The paging every list endpoint shares.
#include <cstdint>
#include <limits>

namespace service {

// Rows skipped before page `page` of `limit` rows: (page - 1) * limit, 0 for the first page,
// a page below 1, or no limit. Held at the int64 maximum instead of overflowing on absurd
// input.
inline int64_t PageOffset(int64_t page, int64_t limit) {
  if (page <= 1 || limit <= 0) return 0;
  const int64_t pages_before = page - 1;
  if (pages_before > std::numeric_limits<int64_t>::max() / limit) return std::numeric_limits<int64_t>::max();
  return pages_before * limit;
}

}  // namespace service
