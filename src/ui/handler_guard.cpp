#include "ui/handler_guard.h"

#include "ui/message_boxes.h"

void runGuarded(const std::function<void()> &handler)
{
    try {
        handler();
    } catch (...) {
        try {
            showCurrentError();
        } catch (...) {
            // Not even the box could be shown (out of memory): the event loop must go on.
        }
    }
}
