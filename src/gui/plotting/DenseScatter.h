#pragma once
// A point series that draws every point: the points are rasterised into a coverage mask at the
// device resolution of the axis rect, the mask is dilated to the marker disc and painted as one
// image. Cost grows with the point count only in one cheap pass, so millions of points replot
// interactively and none is dropped (QCPGraph's adaptive sampling thins dense dot clouds).
#include <qcustomplot.h>

#include <cstdint>
#include <vector>

namespace tessaline {

class DenseScatter : public QCPAbstractPlottable {
    Q_OBJECT
  public:
    DenseScatter(QCPAxis* key_axis, QCPAxis* value_axis);

    // keys and values pair up; the longer one is cut to the shorter.
    void set_data(std::vector<double> keys, std::vector<double> values);
    std::size_t point_count() const { return keys_.size(); }
    const std::vector<double>& keys() const { return keys_; }
    const std::vector<double>& values() const { return values_; }

    void set_colour(const QColor& colour) { colour_ = colour; }
    QColor colour() const { return colour_; }
    // Marker disc diameter in logical pixels; 1 draws single pixels.
    void set_marker_diameter(double pixels) { marker_diameter_ = pixels < 1.0 ? 1.0 : pixels; }
    double marker_diameter() const { return marker_diameter_; }

    double selectTest(const QPointF& pos, bool only_selectable,
                      QVariant* details = nullptr) const override;
    QCPRange getKeyRange(bool& found_range,
                         QCP::SignDomain in_sign_domain = QCP::sdBoth) const override;
    QCPRange getValueRange(bool& found_range, QCP::SignDomain in_sign_domain = QCP::sdBoth,
                           const QCPRange& in_key_range = QCPRange()) const override;

    // Coverage mask of the last draw (row-major, width x height), for tests.
    const std::vector<std::uint8_t>& last_mask() const { return mask_; }
    QSize last_mask_size() const { return mask_size_; }

  protected:
    void draw(QCPPainter* painter) override;
    void drawLegendIcon(QCPPainter* painter, const QRectF& rect) const override;

  private:
    struct Extent {
        QCPRange all, positive, negative;
        bool found_all = false, found_positive = false, found_negative = false;
    };
    static Extent extent_of(const std::vector<double>& data);
    static QCPRange pick(const Extent& extent, bool& found, QCP::SignDomain domain);

    void rasterise(const QRect& rect, double device_scale);
    // log10 of the data, made once on the first draw on a logarithmic axis.
    const std::vector<double>& logarithms(const std::vector<double>& data,
                                          std::vector<double>& cache);

    std::vector<double> keys_, values_;
    Extent key_extent_, value_extent_;
    QColor colour_{0x4C, 0x72, 0xB0};
    double marker_diameter_ = 3.0;
    std::vector<std::uint8_t> mask_;
    std::vector<std::uint8_t> scratch_;
    std::vector<std::uint8_t> dilated_;
    std::vector<double> log_keys_, log_values_;
    QSize mask_size_;
    QImage image_;
};

// range widened by fraction of its size on each side (a flat one by 0.5), so points on the edge
// are not cut by the frame.
QCPRange padded(QCPRange range, double fraction = 0.04);

// The key and value ranges of several point series together.
struct ScatterBounds {
    QCPRange x, y;
    bool found = false;  // false until a series with a point was added
    void add(const DenseScatter& points);
};

}  // namespace tessaline
