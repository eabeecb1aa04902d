#include "frame/EndProgram.h"

#include <utility>

namespace {

bool endRequested = false;

EndAction& CurrentAction()
{
    static EndAction action;
    return action;
}

}  // namespace

void EndProgram()
{
    endRequested = true;
    if (const EndAction& action = CurrentAction())
        action();
}

bool EndRequested()
{
    return endRequested;
}

void ResetEndRequest()
{
    endRequested = false;
}

EndAction SetEndAction(EndAction action)
{
    return std::exchange(CurrentAction(), std::move(action));
}
