// How a message box or a modal window ended. One type for both, since the program treats
// them alike: a box's OK and a window's OK button are the same answer, and a box closed
// from outside ends as Cancel just as a window's close box does. The values are those the
// windows' form descriptions give their buttons ("modalResult").
#pragma once

namespace kel {

enum class ModalResult {
    None = 0, // still running: a modal showing ends with Cancel unless set otherwise
    Ok = 1,
    Cancel = 2,
};

} // namespace kel
