#pragma once
// The dynamic properties by which the stand-in layer keeps a window's data on its widget:
// one set of names for the code that writes them and the code that reads them.

namespace platform {

inline constexpr char kAttachedProperty[] = "telvio_cwnd";    // the CWnd attached to the widget
inline constexpr char kWrapperProperty[] = "telvio_wrapper";  // a temporary CWnd made for it
inline constexpr char kIdProperty[] = "telvio_id";            // control id
inline constexpr char kStyleProperty[] = "telvio_style";      // WS_* style bits
inline constexpr char kExStyleProperty[] = "telvio_exstyle";  // WS_EX_* style bits
inline constexpr char kFontProperty[] = "telvio_hfont";
inline constexpr char kTextProperty[] = "telvio_text";
inline constexpr char kIconBigProperty[] = "telvio_icon_big";
inline constexpr char kIconSmallProperty[] = "telvio_icon_small";
inline constexpr char kBorderProperty[] = "telvio_border";  // WS_BORDER line width in pixels
inline constexpr char kLabelIdProperty[] = "telvio_label_id";  // id of the static labelling it

}  // namespace platform
