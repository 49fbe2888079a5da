// What one request through a session came to: every message its observer
// received, and either the status and body or the text of the error that ended it.
#pragma once

#include "HttpSession.h"
#include "NetworkMisc.h"

#include <Application/MessageQueuePort.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

struct RequestOutcome {
	std::vector<BMessage> messages;
	int16 status = 0;
	std::string body;
	std::string error;		// the last DebugError text, or ""

	// Runs the request in the session with a port as its observer and waits for
	// its completion; a request that does not complete in time fails the test.
	static RequestOutcome Run(BPrivate::Network::BHttpSession& session,
		BPrivate::Network::BHttpRequest request, bigtime_t timeout)
	{
		using namespace BPrivate::Network;
		auto [port, messenger] = MessageQueuePort::Create();
		auto result = session.Execute(std::move(request), nullptr, messenger);
		RequestOutcome outcome;
		EXPECT_TRUE(port->WaitFor(UrlEvent::RequestCompleted, timeout).has_value());
		outcome.messages = port->History();
		std::vector<std::string> errors = outcome.Texts(UrlEventData::DebugError);
		if (!errors.empty())
			outcome.error = errors.back();
		else {
			outcome.status = result.Status().code;
			outcome.body = std::string(result.Body().text.value_or(BString()));
		}
		return outcome;
	}

	bool Has(uint32 what) const
	{
		for (const BMessage& message : messages) {
			if (message.what == what)
				return true;
		}
		return false;
	}

	// The texts of the debug messages of one type, in order.
	std::vector<std::string> Texts(uint32 debugType) const
	{
		using namespace BPrivate::Network;
		std::vector<std::string> texts;
		for (const BMessage& message : messages) {
			if (message.what == UrlEvent::DebugMessage
				&& message.GetUInt32(UrlEventData::DebugType, 0) == debugType)
				texts.push_back(message.GetString(UrlEventData::DebugMessage, ""));
		}
		return texts;
	}

	std::vector<std::string> Warnings() const
	{
		return Texts(BPrivate::Network::UrlEventData::DebugWarning);
	}
};
