#pragma once

#include <functional>

// A view of a table as a command finds and leaves it: RunCommand commits its
// open cell editor first and brings it up to date once at the end. The
// string grids are such views, so that the commands need not know them.
class CommandView {
public:
    virtual void CommitEdit() = 0;
    virtual void Refresh() = 0;

protected:
    ~CommandView() = default;
};

// Runs one command: commits any open cell editor first, shows the busy
// cursor, hands whatever escapes to the default exception report and brings
// every table on screen up to date once at the end (each CommandView of the
// application's windows). Nothing thrown by a command ever reaches Qt's
// event loop.
void RunCommand(const std::function<void()>& command);
