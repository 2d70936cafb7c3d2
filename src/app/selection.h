// The drag of the capture window as a pure state machine: fed with button and
// position events, it says what the window is to do (close, show a frame, cut out a
// rectangle). It draws nothing and reads no picture.
//
// States: waiting (neither flag), dragging (Selecting), finished (SelectionDone).
// The right button closes the window; every other button selects.
#pragma once

#include "platform/platform.h"

namespace kadrix {

struct SelectionState {
  bool Selecting = false;
  bool SelectionDone = false;
  TPoint StartPoint;
  TPoint EndPoint;
};

struct SelectionStep {
  enum class Action {
    None,    // nothing to do
    Close,   // close the window
    Frame,   // show the frozen picture with `Frame` outlined (nothing when `HasFrame` is false)
    CutOut,  // the selection is finished: cut `Area` out of the picture and upload it
  };
  Action What = Action::None;
  bool HasFrame = false;
  TRect Frame;  // the outline: columns Left and Right-1, rows Top and Bottom-1
  // The cut-out in picture coordinates, Right and Bottom exclusive. Computed in 64 bits
  // so that no corner can overflow; its size is (EndX-StartX+1) x (EndY-StartY+1).
  int64_t Left = 0, Top = 0, Right = 0, Bottom = 0;
};

// A press. Right button: Close. Finished: nothing. Otherwise the start corner moves to
// `at` (also during a drag) and the drag begins.
SelectionStep Press(SelectionState& state, TMouseButton button, TPoint at);

// A move. While dragging: Frame with the rectangle spanned by the start corner and
// `at` (left/top the smaller, right/bottom the larger values); no frame when it has no
// width or no height. Otherwise nothing.
SelectionStep Move(SelectionState& state, TPoint at);

// A release. Dragging ends first, whatever the button. Right button: Close. Finished:
// nothing. Otherwise the selection finishes: EndPoint := `at`, the corners are
// normalised (StartPoint top-left, EndPoint bottom-right, both inside) and CutOut is
// returned. A release without a press starts at the StartPoint left from before, (0, 0)
// at first.
SelectionStep Release(SelectionState& state, TMouseButton button, TPoint at);

}  // namespace kadrix
