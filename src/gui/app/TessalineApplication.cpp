#include "gui/app/TessalineApplication.h"

#include <QEvent>
#include <QMetaEnum>

#include "gui/prompts/CallbackError.h"

namespace tessaline {

namespace {

std::string describe(const QObject* receiver, const QEvent* event) {
    // valueToKey gives null for a type without a name, so such an event is shown by number, as in
    // "event 1001".
    std::string text = QMetaEnum::fromType<QEvent::Type>().valueToKey(event->type())
                           ? QMetaEnum::fromType<QEvent::Type>().valueToKey(event->type())
                           : "event " + std::to_string(static_cast<int>(event->type()));
    text += " event of ";
    text += receiver ? receiver->metaObject()->className() : "no receiver";
    if (receiver && !receiver->objectName().isEmpty())
        text += " \"" + receiver->objectName().toStdString() + "\"";
    return text;
}

}  // namespace

TessalineApplication::TessalineApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TessalineApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        route_current_exception(describe(receiver, event));
    }
    // Reached only after an exception; the event is reported as not handled.
    return false;
}

}  // namespace tessaline
