/*
 * Builds the list of steps for one connection without touching any connection itself. The
 * chainable methods append to fSteps and return the same object, so the order of the calls is the
 * order of the steps. Steps without data go through _Add(), while Send() and Pause() fill in their
 * own field.
 */
#include "ConnectionScript.h"

#include "HttpResponses.h"

namespace TestServers {

ConnectionScript
ConnectionScript::Respond(std::string_view response)
{
	ConnectionScript script;
	script.ReadRequest().Send(response).Close();
	return script;
}


ConnectionScript&
ConnectionScript::Send(std::string_view bytes)
{
	// The bytes are copied into the step, so the caller's buffer need not outlive the call.
	fSteps.push_back({StepKind::Send, std::string(bytes), {}});
	return *this;
}


ConnectionScript&
ConnectionScript::SendInPieces(std::string_view bytes, size_t pieceSize,
	std::chrono::milliseconds pause)
{
	// Cutting "abcde" by 2 gives "ab", "cd" and "e": three Send steps, with two Pause steps
	// between them if pause is above zero. Empty bytes add no step, and a pieceSize of 0 throws
	// before anything is added.
	std::vector<std::string> pieces = SplitIntoPieces(bytes, pieceSize);
	for (size_t i = 0; i < pieces.size(); i++) {
		if (i > 0 && pause.count() > 0)
			Pause(pause);
		Send(pieces[i]);
	}
	return *this;
}


ConnectionScript&
ConnectionScript::Pause(std::chrono::milliseconds duration)
{
	fSteps.push_back({StepKind::Pause, {}, duration});
	return *this;
}


ConnectionScript&
ConnectionScript::ReadRequest()
{
	return _Add(StepKind::ReadRequest);
}


ConnectionScript&
ConnectionScript::Hold()
{
	return _Add(StepKind::Hold);
}


ConnectionScript&
ConnectionScript::WaitForClose()
{
	return _Add(StepKind::WaitForClose);
}


ConnectionScript&
ConnectionScript::WaitForCloseRaw()
{
	return _Add(StepKind::WaitForCloseRaw);
}


ConnectionScript&
ConnectionScript::KeyUpdate()
{
	return _Add(StepKind::KeyUpdate);
}


ConnectionScript&
ConnectionScript::Renegotiate()
{
	return _Add(StepKind::Renegotiate);
}


ConnectionScript&
ConnectionScript::FinishHandshake()
{
	return _Add(StepKind::FinishHandshake);
}


ConnectionScript&
ConnectionScript::DiscardRaw()
{
	return _Add(StepKind::DiscardRaw);
}


ConnectionScript&
ConnectionScript::Close()
{
	return _Add(StepKind::Close);
}


ConnectionScript&
ConnectionScript::CloseWithoutNotify()
{
	return _Add(StepKind::CloseWithoutNotify);
}


ConnectionScript&
ConnectionScript::Reset()
{
	return _Add(StepKind::Reset);
}


ConnectionScript&
ConnectionScript::NeverAnswer()
{
	return _Add(StepKind::NeverAnswer);
}


ConnectionScript&
ConnectionScript::_Add(StepKind kind)
{
	fSteps.push_back({kind, {}, {}});
	return *this;
}

}	// namespace TestServers
