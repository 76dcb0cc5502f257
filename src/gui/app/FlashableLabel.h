#pragma once
// The status line: white text on black that can blink by swapping its two colours.
#include <QColor>
#include <QLabel>

class QTimer;

namespace tessaline {

class FlashableLabel : public QLabel {
    Q_OBJECT
  public:
    explicit FlashableLabel(QWidget* parent = nullptr);

    // Swaps background and foreground, lowers count by one and, while count is above 0,
    // swaps again 500 ms later. An even count ends on the starting colours.
    void flash(int count);

    QColor foreground() const { return foreground_; }
    QColor background() const { return background_; }
    bool flashing() const;
    // Runs the step the timer is waiting for now; nothing when no step is pending.
    void continue_flash();

    static constexpr int FLASH_INTERVAL_MS = 500;

  private:
    void apply_colours();

    QColor foreground_{Qt::white};
    QColor background_{Qt::black};
    QTimer* timer_;
    int pending_count_ = 0;
};

}  // namespace tessaline
