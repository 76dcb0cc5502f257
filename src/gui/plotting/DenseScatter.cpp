/*
 * Draws a large point series as a single image instead of one painter call per dot. set_data()
 * stores the points with their extents, which answer the axis range queries without a rescan. On
 * each draw(), rasterise() marks the pixel under every visible point in a byte mask and grows the
 * marks to discs; draw() then colours the mask and paints it. A mask cell is either set or clear,
 * so overlapping translucent dots do not darken each other, and the growing step costs the same
 * for any number of points. Masks, image and logarithms are kept between draws.
 */
#include "gui/plotting/DenseScatter.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tessaline {

namespace {

// Maps a coordinate (log10 of it on a logarithmic axis) linearly to a pixel without
// QCPAxis::coordToPixel's per-call cost.
struct AxisMap {
    double origin = 0.0;  // coordinate at pixel `start`
    double start = 0.0;
    double slope = 0.0;  // pixels per coordinate unit

    // Two coordToPixel() calls at the ends of the range fix the line. A range of 0 to 10 on pixels
    // 50 to 250 gives origin 0, start 50 and slope 20, so 5 lands on pixel 150. Where pixels run
    // against the coordinate, as on an ordinary vertical axis, the slope is negative.
    explicit AxisMap(const QCPAxis& axis) {
        const QCPRange range = axis.range();
        const bool logarithmic = axis.scaleType() == QCPAxis::stLogarithmic;
        const double lower = logarithmic ? std::log10(range.lower) : range.lower;
        const double upper = logarithmic ? std::log10(range.upper) : range.upper;
        start = axis.coordToPixel(range.lower);
        const double end = axis.coordToPixel(range.upper);
        origin = lower;
        // A range of zero width would divide by zero; slope 0 puts each finite coordinate on the
        // start pixel instead.
        slope = upper != lower ? (end - start) / (upper - lower) : 0.0;
    }
};

// scratch[x] = 1 where row has a set pixel within [x - half_width, x + half_width].
void dilate_row(const std::uint8_t* row, std::uint8_t* out, int width, int half_width) {
    // The start values stand for "no hit yet" and lie so far outside the row that the distance
    // exceeds any half-width in use. With half-width 1, the row 0 0 1 0 0 becomes 0 0 1 1 0 after
    // the forward pass and 0 1 1 1 0 after the backward one.
    int last_hit = -1'000'000;
    // Forward pass remembers the nearest hit on the left, backward pass the nearest on the right.
    for (int x = 0; x < width; ++x) {
        if (row[x]) last_hit = x;
        out[x] = (x - last_hit) <= half_width ? 1 : 0;
    }
    int next_hit = 2'000'000;
    for (int x = width - 1; x >= 0; --x) {
        if (row[x]) next_hit = x;
        if (next_hit - x <= half_width) out[x] = 1;
    }
}

}  // namespace

DenseScatter::DenseScatter(QCPAxis* key_axis, QCPAxis* value_axis)
    : QCPAbstractPlottable(key_axis, value_axis) {
    setSelectable(QCP::stNone);
    setPen(Qt::NoPen);
}

void DenseScatter::set_data(std::vector<double> keys, std::vector<double> values) {
    // Points are pairs by index, so the surplus of the longer vector is dropped.
    const std::size_t n = std::min(keys.size(), values.size());
    keys.resize(n);
    values.resize(n);
    keys_ = std::move(keys);
    values_ = std::move(values);
    // logarithms() recognises a stale cache only by its size, so new data of the same length would
    // be drawn with the old logarithms if these were not cleared.
    log_keys_.clear();
    log_values_.clear();
    key_extent_ = extent_of(keys_);
    value_extent_ = extent_of(values_);
}

DenseScatter::Extent DenseScatter::extent_of(const std::vector<double>& data) {
    Extent extent;
    for (double v : data) {
        // One NaN or infinity would spoil the minimum and maximum. Zero counts towards the full
        // extent but towards neither signed one.
        if (!std::isfinite(v)) continue;
        auto widen = [v](QCPRange& range, bool& found) {
            if (!found) {
                range = QCPRange(v, v);
                found = true;
            } else {
                range.lower = std::min(range.lower, v);
                range.upper = std::max(range.upper, v);
            }
        };
        widen(extent.all, extent.found_all);
        if (v > 0) widen(extent.positive, extent.found_positive);
        if (v < 0) widen(extent.negative, extent.found_negative);
    }
    return extent;
}

QCPRange DenseScatter::pick(const Extent& extent, bool& found, QCP::SignDomain domain) {
    switch (domain) {
        case QCP::sdPositive:
            found = extent.found_positive;
            return extent.positive;
        case QCP::sdNegative:
            found = extent.found_negative;
            return extent.negative;
        case QCP::sdBoth:
            break;
    }
    // Reached for sdBoth. When found is false, the returned range is only a default and must not
    // be used.
    found = extent.found_all;
    return extent.all;
}

QCPRange DenseScatter::getKeyRange(bool& found_range, QCP::SignDomain in_sign_domain) const {
    return pick(key_extent_, found_range, in_sign_domain);
}

QCPRange DenseScatter::getValueRange(bool& found_range, QCP::SignDomain in_sign_domain,
                                     const QCPRange& /*in_key_range*/) const {
    // The key range is not applied: the answer covers the values of all points.
    return pick(value_extent_, found_range, in_sign_domain);
}

double DenseScatter::selectTest(const QPointF& /*pos*/, bool /*only_selectable*/,
                                QVariant* /*details*/) const {
    return -1.0;  // never selectable: picking one of millions of dots is not a use of this series
}

const std::vector<double>& DenseScatter::logarithms(const std::vector<double>& data,
                                                    std::vector<double>& cache) {
    // Filled on the first draw with a logarithmic axis and reused until set_data() clears it.
    if (cache.size() != data.size()) {
        cache.resize(data.size());
        // Zero and negative values have no place on a log axis: NaN is skipped when drawing.
        for (std::size_t i = 0; i < data.size(); ++i)
            cache[i] =
                data[i] > 0.0 ? std::log10(data[i]) : std::numeric_limits<double>::quiet_NaN();
    }
    return cache;
}

void DenseScatter::rasterise(const QRect& rect, double device_scale) {
    const int width = std::max(1, static_cast<int>(std::ceil(rect.width() * device_scale)));
    const int height = std::max(1, static_cast<int>(std::ceil(rect.height() * device_scale)));
    const std::size_t cells = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    mask_size_ = QSize(width, height);
    // Buffers are reused between draws: fresh allocations cost more in page faults than the fill.
    scratch_.resize(cells);
    // resize() keeps old contents, so the marks of the previous draw have to be wiped.
    std::fill(scratch_.begin(), scratch_.end(), 0);

    const bool key_horizontal = keyAxis()->orientation() == Qt::Horizontal;
    const std::vector<double>& keys =
        keyAxis()->scaleType() == QCPAxis::stLogarithmic ? logarithms(keys_, log_keys_) : keys_;
    const std::vector<double>& values = valueAxis()->scaleType() == QCPAxis::stLogarithmic
                                            ? logarithms(values_, log_values_)
                                            : values_;
    // x = ax + bx * horizontal coordinate, y = ay + by * vertical coordinate, in mask pixels.
    const AxisMap key_map(*keyAxis());
    const AxisMap value_map(*valueAxis());
    const AxisMap& horizontal = key_horizontal ? key_map : value_map;
    const AxisMap& vertical = key_horizontal ? value_map : key_map;
    const double bx = horizontal.slope * device_scale;
    // Folds the axis map, the clip rect offset and the device scale into one multiply and one add
    // per point. With origin 0, start 50, slope 20, rect.left() 50 and scale 2, bx is 40 and ax is
    // 0, so coordinate 5 falls on mask column 200.
    const double ax = (horizontal.start - rect.left()) * device_scale - horizontal.origin * bx;
    const double by = vertical.slope * device_scale;
    const double ay = (vertical.start - rect.top()) * device_scale - vertical.origin * by;
    const double* xs = key_horizontal ? keys.data() : values.data();
    const double* ys = key_horizontal ? values.data() : keys.data();
    const double w = width, h = height;
    std::uint8_t* mask = scratch_.data();
    const std::size_t n = keys_.size();
    for (std::size_t i = 0; i < n; ++i) {
        const double x = ax + bx * xs[i];
        const double y = ay + by * ys[i];
        // Written so that NaN fails the test too.
        if (!(x >= 0.0 && x < w && y >= 0.0 && y < h)) continue;
        // The range test above keeps both indices inside the mask, and points sharing a pixel set
        // the same byte. Centres outside the rect are skipped whole, even if their disc would
        // reach into it.
        mask[static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)] = 1;
    }

    // Dilate the centre pixels to a disc: each row of the disc is a horizontal run whose
    // half-width depends on the row offset, so dilate rows once per distinct half-width.
    const double radius = std::max(0.0, (marker_diameter_ * device_scale - 1.0) / 2.0);
    // The centre pixel itself takes one pixel of the diameter. Diameter 7 at scale 1 gives radius
    // 3 and reach 3, with half-widths 0, 2, 2 and 3 for dy 3, 2, 1 and 0.
    const int reach = static_cast<int>(std::floor(radius));
    // A dot of one pixel needs no growing, so the centre marks become the mask by a swap without a
    // copy.
    if (reach == 0) {
        mask_.swap(scratch_);
        return;
    }
    mask_.resize(cells);
    std::fill(mask_.begin(), mask_.end(), 0);
    dilated_.resize(cells);
    int done_half_width = -1;
    for (int dy = reach; dy >= 0; --dy) {
        const int half_width =
            static_cast<int>(std::floor(std::sqrt(radius * radius - double(dy) * dy)));
        // Neighbouring offsets often share a half-width, as dy 2 and 1 do for radius 3, and then
        // the dilated rows are reused. The half-width never shrinks as dy falls, so remembering
        // the last one is enough.
        if (half_width != done_half_width) {
            for (int y = 0; y < height; ++y)
                dilate_row(&scratch_[std::size_t(y) * width], &dilated_[std::size_t(y) * width],
                           width, half_width);
            done_half_width = half_width;
        }
        for (int y = 0; y < height; ++y) {
            std::uint8_t* out = &mask_[std::size_t(y) * width];
            // Gathers from the rows dy above and below, skipping those outside the mask; for dy 0
            // both are the same row, and the repeated OR changes nothing.
            for (int source_y : {y - dy, y + dy}) {
                if (source_y < 0 || source_y >= height) continue;
                const std::uint8_t* in = &dilated_[std::size_t(source_y) * width];
                for (int x = 0; x < width; ++x) out[x] |= in[x];
            }
        }
    }
}

void DenseScatter::draw(QCPPainter* painter) {
    if (keys_.empty() || !keyAxis() || !valueAxis()) return;
    const QRect rect = clipRect();
    if (rect.isEmpty()) return;
    // Exports at 300 dpi scale the painter; rasterise at that resolution, not the screen's.
    const double device_scale = std::max(1.0, std::abs(painter->transform().m11()));
    rasterise(rect, device_scale);

    const int width = mask_size_.width();
    const int height = mask_size_.height();
    if (image_.size() != mask_size_)
        image_ = QImage(mask_size_, QImage::Format_ARGB32_Premultiplied);
    // The image format stores premultiplied colour, so the alpha has to be multiplied in before
    // the pixels are written directly.
    const QRgb ink = qPremultiply(colour_.rgba());
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image_.scanLine(y));
        const std::uint8_t* mask_row = &mask_[std::size_t(y) * width];
        for (int x = 0; x < width; ++x) line[x] = mask_row[x] ? ink : 0u;
    }
    // The target size comes from the rounded-up mask, so one mask pixel stays one device pixel. A
    // rect 101 wide at scale 1.5 has a 152-pixel mask and is drawn 101.33 units wide, not squeezed
    // into 101.
    painter->drawImage(QRectF(rect.topLeft(), QSizeF(width / device_scale, height / device_scale)),
                       image_);
}

void DenseScatter::drawLegendIcon(QCPPainter* painter, const QRectF& rect) const {
    painter->setPen(Qt::NoPen);
    painter->setBrush(colour_);
    // Twice the plotted size and at least 4, but never larger than the icon's rect: a marker of 1
    // gives 4, a marker of 3 gives 6 where there is room.
    const double diameter =
        std::min({rect.width(), rect.height(), std::max(4.0, marker_diameter_ * 2)});
    painter->drawEllipse(rect.center(), diameter / 2, diameter / 2);
}

QCPRange padded(QCPRange range, double fraction) {
    // A single value has no width to take a fraction of, so 3 to 3 becomes 2.5 to 3.5. Otherwise 0
    // to 10 with fraction 0.05 becomes -0.5 to 10.5.
    if (range.size() <= 0.0) return QCPRange(range.lower - 0.5, range.upper + 0.5);
    const double pad = range.size() * fraction;
    return QCPRange(range.lower - pad, range.upper + pad);
}

void ScatterBounds::add(const DenseScatter& points) {
    bool found_x = false, found_y = false;
    const QCPRange px = points.getKeyRange(found_x), py = points.getValueRange(found_y);
    // A series without a finite number on both axes leaves the bounds untouched.
    if (!found_x || !found_y) return;
    // The first usable series replaces the initial ranges instead of expanding them, so their
    // starting values do not leak into the result.
    if (found) {
        x.expand(px);
        y.expand(py);
    } else {
        x = px;
        y = py;
    }
    found = true;
}

}  // namespace tessaline
