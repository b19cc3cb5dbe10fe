#pragma once

class QString;
class QWidget;

namespace rs {

// A caption as it is shown: without the "&" that marks its mnemonic ("&&"
// shows one "&").
QString ShownCaption(const QString& caption);

// Whether the control shows its whole caption. `inset` is what a button's
// own drawing takes from each side before the style draws its face.
bool CaptionWhole(const QWidget& widget, int inset = 0);

// The templates' font is "MS Sans Serif" 8, which the desktop replaces by a
// font of its own, mostly a wider one. The controls keep the templates'
// places, so the window takes the largest size, in half points down to 6, at
// which every caption it shows is whole. `buttonInset` is passed on to
// `CaptionWhole` for the push buttons.
void FitFontToCaptions(QWidget& window, int buttonInset = 0);

}  // namespace rs
