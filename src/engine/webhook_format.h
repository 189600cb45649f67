#pragma once

#include "engine/alert_message.h"
#include "net/http_request.h"

#include <QString>

#include <optional>

// How a web hook wants its alerts: an object of our own (json), ntfy's publish API (ntfy) or
// the incoming web hooks of Slack and Mattermost (slack).
enum class WebhookFormat { Json, Ntfy, Slack };

// "json", "ntfy", "slack" (letter case ignored, blanks around allowed); nothing for another.
std::optional<WebhookFormat> webhookFormatNamed(const QString &name);
QString webhookFormatName(WebhookFormat format);

// The POST of one message in the format:
// - json: {"event", "task", "address", "message", "time", "count", "alerts": [{"event", "task",
//   "address", "message", "time"}, ...]} in UTF-8; for several tasks "task" and "address" hold
//   one per line, "alerts" each of them; a test adds "test": true;
// - ntfy: the text as a UTF-8 plain-text body, with the Title (RFC 2047 encoded), Priority and
//   Tags headers;
// - slack: {"text": the title line and the text}.
PostRequest webhookRequest(const AlertMessage &message, WebhookFormat format);

// The title every channel gives a message: "澄屿计划任务：任务失败" and the like.
QString alertTitle(const AlertMessage &message);
