// The one link rule: which catalogue link the report, the headless check's text and JSON, the
// watcher's lines and the desktop notice offer, and which target the wizard and a notice's action
// hand to the browser. A link is offered exactly when it would be opened, so what opens is what
// was shown.
#ifndef ULVENOR_CORE_LINKS_H_
#define ULVENOR_CORE_LINKS_H_

#include <cstddef>
#include <string>

namespace core {

// A link longer than this is no page address.
inline constexpr size_t kMaxLinkBytes = 8192;

// A link address as the catalogue gives it, without the XML white space (space, tab, CR, LF) that
// an indented catalogue puts around it. The report shows and opens this form.
std::string LinkAddress(const std::string& text);

// Whether `target` goes to the system's browser: an http, https or mailto address (scheme in any
// ASCII case), at most kMaxLinkBytes, well-formed UTF-8 holding no control character (C0, DEL, C1),
// no blank (space, tab, no-break and the other Unicode spaces, line and paragraph separators) and
// no invisible character that could make the address read otherwise than it opens (zero-width
// characters, direction marks and overrides, the byte order mark).
bool IsOpenableLink(const std::string& target);

// The link a catalogue text offers: its LinkAddress when IsOpenableLink takes that, else empty (no
// link, as an empty catalogue text gives).
std::string OfferedLink(const std::string& text);

}  // namespace core

#endif  // ULVENOR_CORE_LINKS_H_
