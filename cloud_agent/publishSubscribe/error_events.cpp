#include "publishSubscribe/error_events.h"

#include "publishSubscribe/store_or_publish.h"

// The reshaping comes with the error-event work; until then the event goes on as it is.
void frameErrorMsg(const char* text)
{
    storeOrPublishMsg(text);
}
