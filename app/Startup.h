#pragma once
#include <functional>

// Initialises the application object, creates the windows with
// `createForms`, runs the message loop and returns the exit status, 0 on
// every path. What escapes is shown by the default exception report first;
// an exception that is not an Exception is shown with an empty message.
int StartUp(const std::function<void()>& createForms);

// The program's own windows: the main window, then the About window, hidden.
void CreateProgramForms();
