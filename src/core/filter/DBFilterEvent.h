#pragma once
// Synchronous events of the filter module: ordered callback lists. A failing callback is
// logged and skipped; it never reaches the element that fired the event.
#include <optional>
#include <string>
#include <vector>

#include "core/common/Logging.h"
#include "core/filter/DBFilterCallback.h"

namespace tessaline {

// What the interface's event map holds: a plain event or a data event.
class DBFilterEventBase {
  public:
    virtual ~DBFilterEventBase() = default;
    virtual void call(const EventArgs& args = {}) = 0;
    virtual bool bind(const DBFilterCallback& callback) = 0;
    virtual bool bind_source(const DBFilterCallback& callback) = 0;
    virtual bool unbind(const DBFilterCallback& callback) = 0;
    virtual bool unbind_source(const DBFilterCallback& callback) = 0;
    virtual bool clear() = 0;
    virtual const std::vector<DBFilterCallback>& get_callbacks() const = 0;
    virtual const std::string& label() const = 0;
};

class DBFilterEvent : public DBFilterEventBase {
  public:
    explicit DBFilterEvent(std::string label = "GenericEvent", LoggerPtr logger = nullptr);

    void call(const EventArgs& args = {}) override;
    // True when appended; false when an equal callback is already bound.
    bool bind(const DBFilterCallback& callback) override;
    bool bind_source(const DBFilterCallback& callback) override { return bind(callback); }
    // Removes every equal callback; always true.
    bool unbind(const DBFilterCallback& callback) override;
    bool unbind_source(const DBFilterCallback& callback) override { return unbind(callback); }
    bool clear() override;
    const std::vector<DBFilterCallback>& get_callbacks() const override { return callbacks_; }
    const std::string& label() const override { return label_; }

  private:
    std::string label_;
    std::vector<DBFilterCallback> callbacks_;
    LoggerPtr logger_;
};

// One source answers; every listener then gets the source's result alone.
class DBFilterDataEvent : public DBFilterEventBase {
  public:
    explicit DBFilterDataEvent(std::string label = "GenericDataEvent", LoggerPtr logger = nullptr);

    void call(const EventArgs& args = {}) override;
    bool bind(const DBFilterCallback& callback) override;
    // Replaces the source; false when the given one is the current source.
    bool bind_source(const DBFilterCallback& callback) override;
    bool unbind(const DBFilterCallback& callback) override;
    // Removes the source whatever callback is named.
    bool unbind_source(const DBFilterCallback& callback) override;
    bool clear() override;
    const std::vector<DBFilterCallback>& get_callbacks() const override { return callbacks_; }
    const std::optional<DBFilterCallback>& get_source_callback() const { return source_; }
    const std::string& label() const override { return label_; }

  private:
    std::string label_;
    std::optional<DBFilterCallback> source_;
    std::vector<DBFilterCallback> callbacks_;
    LoggerPtr logger_;
};

}  // namespace tessaline
