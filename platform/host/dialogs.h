// Forms on the simulated machine: shown through the loading program's form
// port (ovsetup-host prints them and takes the user's or the script's
// actions); without one, a form takes its cancel action so nothing waits.
//
// The port gets the form's state as JSON (UTF-8), answers with an action
// (form_action.h), and gets the state again after each one:
//
//   {"state": "shown" | "changed" | "refused" | "closed",
//    "action": "press Continue",       the action just taken or refused
//                                      (typed passwords masked)
//    "message": "...",                 why it was refused
//    "modal_result": 1,                once closed
//    "cancel_action": "press Cancel",  what no answer does ("close" when
//                                      the form has no usable cancel button)
//    "form": {name, class, caption, width, height, client_size, position,
//             border, state, colour, font, show_icon, busy, modal_result,
//             controls: [{kind, name, parent, text, bounds, align, anchors,
//                         enabled, visible, ... what the kind has}]}}
//
// Colours are named ("red", "black", "highlight text", "default", ...)
// or #RRGGBB. An edit with a password character shows that character for
// each one typed, never the text. A list view's rows carry the colour of
// each cell as the form's events draw it; a browser shows its location
// and the page there: title, text and links.
#pragma once

#include <cstddef>
#include <string>

#include "platform/dialogs.h"

namespace ovsetup::platform::host {

class HostPlatform;

// The most a page the browser control fetches may hold; the rest is cut.
inline constexpr std::size_t kMaxBrowserPage = std::size_t{1} << 20;
// Actions taken on one form before it takes its cancel action regardless:
// a port that never lets go cannot hold the call forever.
inline constexpr int kMaxFormActions = 10000;

class HostDialogs final : public Dialogs {
 public:
  explicit HostDialogs(HostPlatform& owner) : owner_(owner) {}
  WinError ShowModal(Form& form, FormEvents& events, int* modal_result) override;
  void ProcessMessages() override {}

 private:
  HostPlatform& owner_;
};

// A colour as the form's state names it.
[[nodiscard]] std::string ColourName(Colour colour);

}  // namespace ovsetup::platform::host
