#pragma once
// Who owns a key press: a widget that edits text, or one that steps through choices, keeps its
// own keys; window-wide keys act only elsewhere.

namespace tessaline {

// A text entry that can be typed into (line edit not read-only, spin box, text edit) has the
// keyboard focus.
bool text_entry_has_focus();
// A text entry, or a chooser (combo box, list), has the keyboard focus.
bool entry_or_chooser_has_focus();

}  // namespace tessaline
