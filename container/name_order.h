// The one sort of names as Windows compares them, for both layouts' checks of twin names: a
// heap sort of the caller's array, so that n names take n log n comparisons whatever they are,
// with no recursion and no memory of its own; and the one report of the twins it finds. No OS calls: the stubs compile it in.
#pragma once
#include <stdint.h>

namespace qrv {

// `compare(a, b)` orders two items (the values held in `order`): below, at or above 0. Each
// layout's check gives its own comparison, which the compiler puts in place.
template <typename Compare>
struct FoldedOrder {
  uint32_t* order;
  Compare compare;

  void SiftDown(uint32_t root, uint32_t n) {
    for (;;) {
      uint32_t child = 2 * root + 1;
      if (child >= n) return;
      if (child + 1 < n && compare(order[child], order[child + 1]) < 0) ++child;
      if (compare(order[root], order[child]) >= 0) return;
      const uint32_t t = order[root];
      order[root] = order[child];
      order[child] = t;
      root = child;
    }
  }

  // Sorts order[0..n), then the first k whose item the comparison takes for the one before
  // it (n when no two are one).
  uint32_t SortAndFindTwin(uint32_t n) {
    for (uint32_t k = n / 2; k-- > 0;) SiftDown(k, n);
    for (uint32_t end = n; end-- > 1;) {
      const uint32_t t = order[0];
      order[0] = order[end];
      order[end] = t;
      SiftDown(0, end);
    }
    for (uint32_t k = 1; k < n; ++k) {
      if (compare(order[k - 1], order[k]) == 0) return k;
    }
    return n;
  }

  // The twins SortAndFindTwin found at k: the earlier and the later item, in the order of the
  // items themselves (which is the directory's in both layouts).
  void TwinsAt(uint32_t k, uint32_t* earlier, uint32_t* later) const {
    const bool ascending = order[k - 1] < order[k];
    *earlier = ascending ? order[k - 1] : order[k];
    *later = ascending ? order[k] : order[k - 1];
  }
};

}  // namespace qrv
