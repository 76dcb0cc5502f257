/*
 * Blinks a label by swapping its two colours, with a single-shot timer that calls flash again for
 * each swap still to come.
 */
#include "gui/app/FlashableLabel.h"

#include <QTimer>
#include <utility>

#include "core/common/TraceScope.h"

namespace tessaline {

FlashableLabel::FlashableLabel(QWidget* parent) : QLabel(parent), timer_(new QTimer(this)) {
    // Without this the label would not paint its Window colour.
    setAutoFillBackground(true);
    timer_->setSingleShot(true);
    timer_->setInterval(FLASH_INTERVAL_MS);
    connect(timer_, &QTimer::timeout, this, [this] { flash(pending_count_); });
    apply_colours();
}

void FlashableLabel::flash(int count) {
    TESSALINE_TRACE("FlashableLabel.flash", LogLevel::Debug);
    std::swap(foreground_, background_);
    apply_colours();
    // flash(2) swaps, leaves 1 and starts the timer; the timeout swaps back, leaves 0 and stops. A
    // count of 0 or less still swaps once.
    pending_count_ = count - 1;
    if (pending_count_ > 0)
        timer_->start();
    else
        timer_->stop();
}

bool FlashableLabel::flashing() const {
    return timer_->isActive();
}

void FlashableLabel::continue_flash() {
    if (!timer_->isActive()) return;
    timer_->stop();
    flash(pending_count_);
}

void FlashableLabel::apply_colours() {
    QPalette colours = palette();
    colours.setColor(QPalette::Window, background_);
    colours.setColor(QPalette::WindowText, foreground_);
    setPalette(colours);
}

}  // namespace tessaline
