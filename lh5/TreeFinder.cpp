#include "lh5/TreeFinder.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "lh5/CodeWriter.h"

namespace lh5 {

// ---------------------------------------------------------------- dictionary

void TreeFinder::InitDictionary() {
    for (int c = 0; c < 256; ++c) {
        level_[RootBase + c] = 1;
        position_[RootBase + c] = Nil;
    }
    for (int i = DicSize; i < NumLinked; ++i) parent_[i] = Nil;
    avail_ = 1;
    for (int i = 1; i < DicSize - 1; ++i) next_[i] = static_cast<uint16_t>(i + 1);
    next_[DicSize - 1] = Nil;
    std::fill(&next_[HashBase], &next_[0] + NextSize, uint16_t{Nil});
}

// The child of q whose edge starts with byte c, or Nil.
inline int TreeFinder::Child(int q, int c) {
    int r = next_[Hash(q, c)];
    parent_[Nil] = static_cast<uint16_t>(q);  // sentinel ends the chain walk
    while (parent_[r] != q) r = next_[r];
    return r;
}

// Makes r the child of q for byte c.
inline void TreeFinder::MakeChild(int q, int c, int r) {
    const int h = Hash(q, c);
    const int t = next_[h];
    next_[h] = static_cast<uint16_t>(r);
    next_[r] = static_cast<uint16_t>(t);
    prev_[t] = static_cast<uint32_t>(r);
    prev_[r] = static_cast<uint32_t>(h);
    parent_[r] = static_cast<uint16_t>(q);
    ++childCount_[q];
}

// Puts a new internal node at depth matchLen_ above old, with old and the new
// position as its children.
void TreeFinder::Split(int old) {
    const int n = avail_;
    if (n == Nil) throw std::logic_error("lh5 dictionary: no free node");
    // Both chain heads are needed below; fetch them together.
    const int oldByte = text_[matchPos_ + matchLen_];
    const int newByte = text_[pos_ + matchLen_];
    __builtin_prefetch(&next_[Hash(n, oldByte)]);
    __builtin_prefetch(&next_[Hash(n, newByte)]);
    avail_ = next_[n];
    childCount_[n] = 0;
    int t = prev_[old];
    prev_[n] = static_cast<uint32_t>(t);
    next_[t] = static_cast<uint16_t>(n);
    t = next_[old];
    next_[n] = static_cast<uint16_t>(t);
    prev_[t] = static_cast<uint32_t>(n);
    parent_[n] = parent_[old];
    level_[n] = static_cast<uint8_t>(matchLen_);
    position_[n] = static_cast<uint16_t>(pos_);
    MakeChild(n, oldByte, old);
    MakeChild(n, newByte, pos_);
}

// Inserts position pos_ and leaves its longest match in matchLen_/matchPos_.
// The three steps of the match finder are inlined into the main loop: they
// run once for every input byte.
__attribute__((always_inline)) inline void TreeFinder::InsertNode() {
    int q;
    int r;
    // After a match of 4 or more at the previous position, this position
    // matches at least one byte less of the string after it: start there. The
    // previous match never lies a whole window back, so that string's leaf is
    // still in the tree; the check only keeps a broken assumption harmless.
    if (matchLen_ >= 4 && ((pos_ - 1 - matchPos_) & (DicSize - 1)) != 0) {
        --matchLen_;
        r = (matchPos_ + 1) | DicSize;
        while ((q = parent_[r]) == Nil) r = next_[r];  // leaf replaced by a newer one
        while (level_[q] >= matchLen_) {
            r = q;
            q = parent_[q];
        }
        // Pass the new position upwards through flagged nodes; flag the next.
        int t = q;
        while (position_[t] & PercFlag) {
            position_[t] = static_cast<uint16_t>(pos_);
            t = parent_[t];
        }
        if (t < DicSize) position_[t] = static_cast<uint16_t>(pos_ | PercFlag);
        SearchDown(r);
        return;
    }
    q = text_[pos_] + RootBase;
    const int c = text_[pos_ + 1];
    r = Child(q, c);
    if (r == Nil) {
        MakeChild(q, c, pos_);
        matchLen_ = 1;
        return;
    }
    matchLen_ = 2;
    SearchDown(r);
}

// Searches down from node r, whose edge the string at pos_ matches up to
// matchLen_; inserts pos_ where the string leaves the tree.
__attribute__((always_inline)) inline void TreeFinder::SearchDown(int r) {
    int q = Nil;
    for (;;) {
        int limit;
        if (r >= DicSize) {
            limit = MaxMatch;
            matchPos_ = r;
        } else {
            limit = level_[r];
            matchPos_ = position_[r] & ~PercFlag;
        }
        if (matchPos_ >= pos_) matchPos_ -= DicSize;
        const uint8_t* a = &text_[pos_ + matchLen_];
        const uint8_t* b = &text_[matchPos_ + matchLen_];
        while (matchLen_ < limit) {
            if (*a != *b) {
                Split(r);
                return;
            }
            ++matchLen_;
            ++a;
            ++b;
        }
        if (matchLen_ >= MaxMatch) break;
        position_[r] = static_cast<uint16_t>(pos_);
        q = r;
        r = Child(q, *a);
        if (r == Nil) {
            MakeChild(q, *a, pos_);
            return;
        }
        ++matchLen_;
    }
    // A full-length match: the new position takes the place of the older leaf,
    // which keeps a link to it.
    q = parent_[r];
    int t = prev_[r];
    prev_[pos_] = static_cast<uint32_t>(t);
    next_[t] = static_cast<uint16_t>(pos_);
    t = next_[r];
    next_[pos_] = static_cast<uint16_t>(t);
    prev_[t] = static_cast<uint32_t>(pos_);
    parent_[pos_] = static_cast<uint16_t>(q);
    parent_[r] = Nil;
    next_[r] = static_cast<uint16_t>(pos_);
}

// Removes the leaf of the position one window back (same slot as pos_). A
// parent left with one child is removed too, its position passed upwards.
__attribute__((always_inline)) inline void TreeFinder::DeleteNode() {
    if (parent_[pos_] == Nil) return;
    int r = prev_[pos_];
    int s = next_[pos_];
    next_[r] = static_cast<uint16_t>(s);
    prev_[s] = static_cast<uint32_t>(r);
    r = parent_[pos_];
    parent_[pos_] = Nil;
    if (r >= DicSize || --childCount_[r] > 1) return;

    int t = position_[r] & ~PercFlag;
    if (t >= pos_) t -= DicSize;
    s = t;
    int q = parent_[r];
    int u;
    while ((u = position_[q]) & PercFlag) {
        u &= ~PercFlag;
        if (u >= pos_) u -= DicSize;
        if (u > s) s = u;
        position_[q] = static_cast<uint16_t>(s | DicSize);
        q = parent_[q];
    }
    if (q < DicSize) {
        if (u >= pos_) u -= DicSize;
        if (u > s) s = u;
        position_[q] = static_cast<uint16_t>(s | DicSize | PercFlag);
    }

    // The remaining child takes r's place.
    s = Child(r, text_[t + level_[r]]);
    if (s == Nil) throw std::logic_error("lh5 dictionary: lost child");
    t = prev_[s];
    u = next_[s];
    next_[t] = static_cast<uint16_t>(u);
    prev_[u] = static_cast<uint32_t>(t);
    t = prev_[r];
    next_[t] = static_cast<uint16_t>(s);
    prev_[s] = static_cast<uint32_t>(t);
    t = next_[r];
    prev_[t] = static_cast<uint32_t>(s);
    next_[s] = static_cast<uint16_t>(t);
    parent_[s] = parent_[r];
    parent_[r] = Nil;
    next_[r] = static_cast<uint16_t>(avail_);
    avail_ = r;
}

// Advances one position, sliding the text when the window is used up.
__attribute__((always_inline)) inline void TreeFinder::Advance() {
    --remaining_;
    if (++pos_ == 2 * DicSize) {
        std::memmove(&text_[0], &text_[DicSize], DicSize + MaxMatch);
        remaining_ += source_->Read(&text_[DicSize + MaxMatch], DicSize);
        pos_ = DicSize;
    }
    // The search will most likely start at the root: fetch its chain head
    // while the deletion runs.
    if (matchLen_ < 4) __builtin_prefetch(&next_[Hash(text_[pos_] + RootBase, text_[pos_ + 1])]);
    DeleteNode();
    InsertNode();
}

void TreeFinder::Start(StreamSource& source) {
    source_ = &source;
    // Bytes beyond the end of the input are compared too (the matches are
    // cut afterwards): they must be the same on every run.
    text_.fill(0);
    InitDictionary();
    remaining_ = source.Read(&text_[DicSize], DicSize + MaxMatch);
    matchLen_ = 0;
    pos_ = DicSize;
    InsertNode();
    Clamp();
}

// ---------------------------------------------------------------- one pass

void EncodeSingle(std::istream& in, std::ostream& out, int64_t size) {
    StreamSource source(in, size);
    auto finder = std::make_unique<TreeFinder>();
    auto codes = std::make_unique<CodeWriter>(out);
    finder->Start(source);
    ChooseCodes(*finder, *codes);
    codes->Finish();
}

}  // namespace lh5
