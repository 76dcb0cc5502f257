/*
 * Implements the UserPrompts interface with modal Qt dialogs that share one replaceable parent
 * window. The window is only observed, never owned, so these prompts may outlive it.
 */
#pragma once
// The real prompts: message boxes, file dialogs and ConfirmDialog over a parent window.
#include <QPointer>
#include <QWidget>

#include "gui/prompts/UserPrompts.h"

namespace tessaline {

class QtUserPrompts : public UserPrompts {
  public:
    explicit QtUserPrompts(QWidget* parent = nullptr) : parent_(parent) {}
    // Affects only dialogs opened afterwards, so prompts can be made before the window exists and
    // attached to it later. Null is allowed and means no parent.
    void set_parent(QWidget* parent) { parent_ = parent; }

    void error(const std::string& title, const std::string& text) override;
    void warning(const std::string& title, const std::string& text) override;
    void info(const std::string& title, const std::string& text) override;
    bool ask_yes_no(const std::string& title, const std::string& text) override;
    std::optional<std::string> ask_open_file(const std::string& title,
                                             const std::string& start_folder,
                                             const std::string& filter) override;
    std::vector<std::string> ask_open_files(const std::string& title,
                                            const std::string& start_folder,
                                            const std::string& filter) override;
    std::optional<std::string> ask_save_file(const std::string& title,
                                             const std::string& start_folder,
                                             const std::string& filter) override;
    std::optional<std::string> ask_directory(const std::string& title,
                                             const std::string& start_folder) override;
    bool confirm_overwrite(const std::string& message) override;

  private:
    // QPointer resets itself to null when the widget is destroyed; a plain pointer would dangle
    // and be passed to the next dialog.
    QPointer<QWidget> parent_;
};

}  // namespace tessaline
