// Undo and redo of map edits by swapping stored tiles.
#include "MapUndoStack.h"

#include "Image.h"

#include <algorithm>
#include <set>
#include <unordered_set>
#include <utility>

namespace {

// What a map looked like when a step last touched it: an undo or redo is only safe while the
// map still has exactly that storage (someone else may have reset or replaced it meanwhile).
struct Signature {
    // Borrowed, and matches() reads through it, so the map must still be alive whenever a
    // signature is checked; forget() has to run before a map is destroyed.
    Image* map = nullptr;
    float* data = nullptr;
    uint32_t width = 0, height = 0;
    PixelFormat format = PixelFormat::None;

    static Signature of(Image* map) { return { map, map->data, map->width, map->height, map->format }; }
    // Compares storage only, not pixel values: an edit made in place without capture() goes
    // unnoticed here.
    bool matches() const
    {
        return map->data == data && map->width == width && map->height == height && map->format == format;
    }
};

} // namespace

// One undoable edit. Its records hold the pixels from before the edit while it is in undoSteps,
// and those from after it while it is in redoSteps.
struct MapUndoStack::Step {
    struct Record {
        Image* map = nullptr;
        // A tile: its rectangle and samples. A whole-map record: the copy instead.
        QRect tile;
        std::vector<float> samples;
        std::unique_ptr<Image> whole;
    };
    QString label;
    std::vector<Record> records;
    // Tiles already recorded, keyed by map and tile number. Only the first capture of a tile
    // counts, since a later one would store pixels the step has already changed.
    std::set<std::pair<const Image*, uint64_t>> tilesSaved;
    std::unordered_set<Image*> wholeSaved;
    std::vector<Signature> signatures; // of every map of the step, as it is now
    // Fixed once capturing ends, so commit() adds to usedBytes the same amount that trim() or
    // forget() later subtracts.
    size_t bytes = 0;

    bool refersTo(const Image* map) const
    {
        return std::any_of(records.begin(), records.end(), [map](const Record& r) { return r.map == map; });
    }
};

MapUndoStack::MapUndoStack(size_t budget)
    : budgetBytes(budget)
{
}

// Defined here because Step is incomplete in the header, and unique_ptr needs the full type to
// delete it.
MapUndoStack::~MapUndoStack() = default;

void MapUndoStack::begin(const QString& label)
{
    // A step still open is replaced, and what it had captured is lost.
    open = std::make_unique<Step>();
    open->label = label;
}

void MapUndoStack::capture(Image* map, const QRect& region)
{
    // A whole copy already covers every tile, so no tile record ever follows the whole record of
    // the same map. undo() and redo() depend on that order.
    if (!open || !map || map->isEmpty() || open->wholeSaved.count(map))
        return;
    const QRect bounds(0, 0, int(map->width), int(map->height));
    // Parts beyond the edges are cut off, not wrapped: x from -10 to 9 keeps only 0 to 9. Strokes
    // that wrap must be split into map rectangles first.
    const QRect r = region.isEmpty() ? bounds : (region & bounds);
    if (r.isEmpty())
        return;
    const int C = map->channelCount();
    // QRect's right() and bottom() are inclusive, so columns 60 to 70 touch tiles 0 and 1.
    const int tx0 = r.left() / kTileSize, tx1 = r.right() / kTileSize;
    const int ty0 = r.top() / kTileSize, ty1 = r.bottom() / kTileSize;
    // Rounded up so that a partial last column gets its own number: a width of 200 gives 4 tiles
    // across, and tile (1, 2) becomes 2 * 4 + 1 = 9.
    const uint64_t tilesAcross = (uint64_t(map->width) + kTileSize - 1) / kTileSize;
    for (int ty = ty0; ty <= ty1; ++ty)
        for (int tx = tx0; tx <= tx1; ++tx) {
            if (!open->tilesSaved.emplace(map, uint64_t(ty) * tilesAcross + uint64_t(tx)).second)
                continue;
            Step::Record rec;
            rec.map = map;
            // Edge tiles are clipped: at width 200 the tile starting at 192 is 8 pixels wide.
            rec.tile = QRect(tx * kTileSize, ty * kTileSize, kTileSize, kTileSize) & bounds;
            rec.samples.resize(size_t(rec.tile.width()) * rec.tile.height() * C);
            for (int y = 0; y < rec.tile.height(); ++y) {
                const float* src = map->row(uint32_t(rec.tile.top() + y)) + size_t(rec.tile.left()) * C;
                std::copy(
                    src, src + size_t(rec.tile.width()) * C, rec.samples.begin() + size_t(y) * rec.tile.width() * C);
            }
            open->bytes += rec.samples.size() * sizeof(float);
            open->records.push_back(std::move(rec));
        }
}

void MapUndoStack::captureWhole(Image* map)
{
    if (!open || !map || open->wholeSaved.count(map))
        return;
    Step::Record rec;
    rec.map = map;
    rec.whole.reset(map->clone());
    if (!rec.whole)
        return;
    open->bytes += rec.whole->sampleCount() * sizeof(float);
    open->wholeSaved.insert(map);
    open->records.push_back(std::move(rec));
}

void MapUndoStack::commit()
{
    if (!open)
        return;
    // Moved out first, so the step is closed on every path, including the empty one below, which
    // leaves the redo steps alone.
    std::unique_ptr<Step> step = std::move(open);
    if (step->records.empty())
        return;
    // Only needed to skip duplicates while capturing; refersTo() works from the records.
    step->tilesSaved.clear();
    step->wholeSaved.clear();
    for (const Step::Record& r : step->records)
        if (std::none_of(
                step->signatures.begin(), step->signatures.end(), [&](const Signature& s) { return s.map == r.map; }))
            step->signatures.push_back(Signature::of(r.map));
    for (const auto& s : redoSteps)
        usedBytes -= s->bytes;
    redoSteps.clear();
    usedBytes += step->bytes;
    undoSteps.push_back(std::move(step));
    // The new step can be dropped too: with a budget of 512, 300 used and a step of 600, the older
    // steps go first, then this one, as 600 still exceeds 512.
    trim();
}

void MapUndoStack::abandon()
{
    // Frees the saved copies only; no pixels are written back to the maps.
    open.reset();
}

namespace {

void swapWhole(Image* map, Image* copy)
{
    // Exchanges the buffer pointers instead of copying samples, and the Image object keeps its
    // address, so the borrowed map pointers stay valid.
    std::swap(map->data, copy->data);
    std::swap(map->width, copy->width);
    std::swap(map->height, copy->height);
    std::swap(map->format, copy->format);
}

void swapTile(Image* map, const QRect& tile, std::vector<float>& samples)
{
    const int C = map->channelCount();
    const size_t rowLength = size_t(tile.width()) * C;
    for (int y = 0; y < tile.height(); ++y) {
        float* dst = map->row(uint32_t(tile.top() + y)) + size_t(tile.left()) * C;
        // Uses the row layout capture() wrote. After the swap the record holds the pixels for the
        // opposite direction, so no second copy is needed.
        std::swap_ranges(dst, dst + rowLength, samples.begin() + size_t(y) * rowLength);
    }
}

} // namespace

bool MapUndoStack::undo()
{
    if (undoSteps.empty())
        return false;
    Step& step = *undoSteps.back();
    // All maps are checked before any is touched, so a mismatch never leaves a step half undone.
    for (const Signature& s : step.signatures)
        if (!s.matches()) {
            // The map was reset or replaced behind the stack's back: this step and every older
            // one describe pixels that no longer exist.
            clear();
            return false;
        }
    changes.clear();
    // Newest record first: if tiles were captured before the whole copy of the same map, the old
    // storage must be back before those tiles are swapped into it.
    for (auto it = step.records.rbegin(); it != step.records.rend(); ++it) {
        if (it->whole) {
            swapWhole(it->map, it->whole.get());
            // Read after the swap, so the region has the restored size. The last field is true for
            // every whole-map record, even when the size is the same.
            changes.push_back({ it->map, QRect(0, 0, int(it->map->width), int(it->map->height)), true });
        } else {
            swapTile(it->map, it->tile, it->samples);
            changes.push_back({ it->map, it->tile, false });
        }
    }
    // Swapping a whole map changes its data pointer; without fresh signatures the redo of this
    // step would be refused.
    for (Signature& s : step.signatures)
        s = Signature::of(s.map);
    redoSteps.push_back(std::move(undoSteps.back()));
    undoSteps.pop_back();
    return true;
}

bool MapUndoStack::redo()
{
    if (redoSteps.empty())
        return false;
    Step& step = *redoSteps.back();
    for (const Signature& s : step.signatures)
        if (!s.matches()) {
            // This destroys the step that the reference and the loop refer to, so the function
            // must return at once.
            clear();
            return false;
        }
    changes.clear();
    // Forward order, the reverse of undo(): tiles are swapped in the old storage before a
    // whole-map record replaces it.
    for (Step::Record& r : step.records) {
        if (r.whole) {
            swapWhole(r.map, r.whole.get());
            changes.push_back({ r.map, QRect(0, 0, int(r.map->width), int(r.map->height)), true });
        } else {
            swapTile(r.map, r.tile, r.samples);
            changes.push_back({ r.map, r.tile, false });
        }
    }
    for (Signature& s : step.signatures)
        s = Signature::of(s.map);
    undoSteps.push_back(std::move(redoSteps.back()));
    redoSteps.pop_back();
    return true;
}

void MapUndoStack::forget(Image* map)
{
    if (!map)
        return;
    if (open && open->refersTo(map))
        open.reset();
    for (auto* steps : { &undoSteps, &redoSteps }) {
        for (auto it = steps->begin(); it != steps->end();) {
            // The whole step goes, including its records of other maps, because restoring only
            // part of an edit would leave the maps out of step with each other.
            if ((*it)->refersTo(map)) {
                usedBytes -= (*it)->bytes;
                it = steps->erase(it);
            } else {
                ++it;
            }
        }
    }
}

void MapUndoStack::clear()
{
    undoSteps.clear();
    redoSteps.clear();
    usedBytes = 0;
    changes.clear();
}

void MapUndoStack::trim()
{
    // The oldest history goes first; redo steps are newer than every undo step.
    while (usedBytes > budgetBytes && !undoSteps.empty()) {
        usedBytes -= undoSteps.front()->bytes;
        undoSteps.pop_front();
    }
    while (usedBytes > budgetBytes && !redoSteps.empty()) {
        usedBytes -= redoSteps.front()->bytes;
        redoSteps.pop_front();
    }
}
