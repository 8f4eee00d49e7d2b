// A modal message for the user: the about box and the aux-bus notice.
#pragma once

namespace sondrel {

// Shows text under caption in a modal box with no owner window, a single OK
// button and no icon, and returns when the user has closed it. A native
// build looks for a `MessageBoxA` in the process (a host stand-in may offer
// one) and otherwise writes "caption: text" to stderr. Not for the audio path.
void ShowMessageBox(const char* text, const char* caption);

}  // namespace sondrel
