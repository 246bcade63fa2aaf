/*
 * Pins the JSON form of WebhookConfig by parsing text, checking the fields and comparing the
 * written text, then runs a table of bad inputs whose error messages must match exactly.
 */
#include "webhooks.hpp"

#include <gtest/gtest.h>

#include "support/record_cases.hpp"

using namespace vesk;

TEST(WebhookConfig, DefaultsAndWriteBack) {
    // Only url is given a usable value: the unknown key `other` is skipped, and a null secret
    // reads as unset.
    auto w = rec::parse<WebhookConfig>(R"({"url":"https://h/x","secret":null,"other":[1]})");
    EXPECT_TRUE(w.events.empty());
    EXPECT_FALSE(w.secret || w.headers);
    EXPECT_EQ(w.max_retries, 3);
    EXPECT_TRUE(w.enabled);
    // Unset optionals are left out while defaulted fields are written. The comparison is on text,
    // so key order counts too.
    EXPECT_EQ(rec::write(w).dump(), R"({"url":"https://h/x","events":[],"max_retries":3,"enabled":true})");

    // 255 is the largest u8. An event may also be a one-key map holding null, so {"all":null} is
    // written back as "all"; repeated events are kept in order.
    w = rec::parse<WebhookConfig>(
        R"({"url":"u","events":["goal_completed",{"all":null},"goal_completed"],"secret":"s",)"
        R"("headers":{"X-A":"1"},"max_retries":255,"enabled":false})");
    EXPECT_EQ(w.events, (std::vector{WebhookEventType::GoalCompleted, WebhookEventType::All,
                                     WebhookEventType::GoalCompleted}));
    EXPECT_EQ(rec::write(w).dump(),
              R"({"url":"u","events":["goal_completed","all","goal_completed"],"secret":"s",)"
              R"("headers":{"X-A":"1"},"max_retries":255,"enabled":false})");
    // An array fills fields by position, url then events, and may stop early.
    EXPECT_EQ(rec::parse<WebhookConfig>(R"(["u",["task_failed"]])").events, std::vector{WebhookEventType::TaskFailed});
}

TEST(WebhookConfig, RejectsBadValues) {
    struct Case { std::string_view json; std::string_view error; };
    // 256 and -1 fall just outside 0 to 255, whereas 2.5 fails on type before range matters.
    const Case cases[] = {
        {R"({"events":[]})", "missing field `url`"},
        {R"({"url":"u","max_retries":256})", "invalid value: integer `256`, expected u8"},
        {R"({"url":"u","max_retries":-1})", "invalid value: integer `-1`, expected u8"},
        {R"({"url":"u","max_retries":2.5})", "invalid type: floating point `2.5`, expected u8"},
        {R"({"url":"u","events":["Goal_completed"]})",
         "unknown variant `Goal_completed`, expected one of `all`, `task_started`, `task_completed`, "
         "`task_failed`, `goal_created`, `goal_completed`, `goal_failed`, `chat_response_done`"},
        {R"({"url":"u","events":[{"all":1}]})", "invalid type: map, expected variant identifier"},
        {R"({"url":"u","headers":{"a":1}})", "invalid type: integer `1`, expected a string"},
        {R"({"url":"u","url":"v"})", "duplicate field `url`"},
        {R"("u")", "invalid type: string \"u\", expected struct WebhookConfig"},
    };
    for (const auto& c : cases) EXPECT_EQ(test::read_error<WebhookConfig>(c.json), c.error) << c.json;
    // One bad event makes the whole list unreadable.
    EXPECT_THROW(rec::parse<std::vector<WebhookConfig>>(R"([{"url":"a"},{"url":"b","events":["nope"]}])"),
                 JsonError);
}
