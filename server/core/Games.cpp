// Games: pairing two players, the first-mover draw, relaying, recording and
// judging moves, and ending or abandoning a game. The steps, the sends, the
// closes and the lines, on the referee's verdicts.

#include "ServerCore.h"

#include <string>

namespace server {

using corvane::GameMessage;

void CServerCore::ChooseOpponent(int connection, const GameMessage& message) {
    if (!CreateGame(connection, message)) {
        WriteEventList("ChooseOpponent '" + message.alias + "' FAILED");
    }
}

bool CServerCore::CreateGame(int connection, const GameMessage& message) {
    // A game is between two registered players.
    if (m_Referee.IsInGame(connection) || !m_Registry.IsRegistered(connection)) {
        return false;
    }
    const int opponent = FindConnectionByAlias(message.alias);
    if (opponent != -1 && !m_Registry.IsRegistered(opponent)) {
        return false;
    }
    const GameCreation created = m_Referee.CreateGame(connection, opponent);
    if (!created.Created()) {
        return false;
    }
    const int g = created.game;
    DisplayGameCount();
    const bool requesterFirst = ChooseFirstMover();
    m_Referee.SetFirstMover(g, requesterFirst);
    // Both players are in the game now, so the list leaves them out.
    SendAvailablePlayers();

    GameMessage start;
    start.messageType = corvane::START_GAME;
    start.alias = m_Registry.Alias(opponent);
    start.token = m_Referee.GetToken(g, connection);
    start.yourTurn = requesterFirst ? 1 : 0;
    SendToConnection(connection, start);
    start.alias = m_Registry.Alias(connection);
    start.token = m_Referee.GetToken(g, opponent);
    start.yourTurn = requesterFirst ? 0 : 1;
    SendToConnection(opponent, start);

    const GameSlot& game = m_Referee.Games()[g];
    WriteEventList("Game '" + m_Registry.Alias(game.connectionA) + "-" +
                   m_Registry.Alias(game.connectionB) + "' created");
    m_pObserver->OnGameStarted(g);
    return true;
}

bool CServerCore::ChooseFirstMover() {
    return m_Random() % 1000 > 499;
}

void CServerCore::ClientMove(int connection, const GameMessage& message) {
    if (RefuseIllegalMove(connection, message.cell)) {
        return;
    }
    // The opponent learns of the move before it is judged, so on a winning
    // or drawing move its OPPONENT_MOVE comes ahead of its END_OF_GAME.
    RelayMove(connection, message.cell);
    RecordMove(connection, message.cell);
    if (!CheckForWin(connection)) {
        CheckForDraw(connection);
    }
}

bool CServerCore::RefuseIllegalMove(int connection, int32_t cell) {
    const MoveCheck check = m_Referee.CheckMove(connection, cell);
    switch (check.refusal) {
    case MoveRefusal::None:
    case MoveRefusal::NotInGame: // relaying and recording report it
        return false;
    case MoveRefusal::OutOfTurn:
        WriteEventList("Move out of turn from " + std::to_string(connection) + ", in game " +
                       std::to_string(check.game));
        return true;
    case MoveRefusal::BadCell:
        WriteEventList("Could not set cell " + std::to_string(cell) + ", in game " +
                       std::to_string(check.game));
        return true;
    }
    return false;
}

void CServerCore::RelayMove(int connection, int32_t cell) {
    const int opponent = m_Referee.GetOpponent(connection);
    if (opponent == -1) {
        WriteEventList("Opponent not found for " + std::to_string(connection));
        return;
    }
    GameMessage move;
    move.messageType = corvane::OPPONENT_MOVE;
    move.cell = cell;
    SendToConnection(opponent, move);
}

void CServerCore::RecordMove(int connection, int32_t cell) {
    const int g = m_Referee.RecordMove(connection, cell);
    if (g == -1) {
        WriteEventList("Game for connection " + std::to_string(connection) + " not found");
        return;
    }
    m_pObserver->OnMove(g, cell);
}

void CServerCore::SendEndOfGame(int connection, int32_t result) {
    GameMessage end;
    end.messageType = corvane::END_OF_GAME;
    end.result = result;
    SendToConnection(connection, end);
}

bool CServerCore::CheckForWin(int connection) {
    const MoveJudgement judged = m_Referee.JudgeMove(connection);
    if (judged.outcome != MoveOutcome::Won) {
        return false;
    }
    m_pObserver->OnGameJudged(judged.game, GameOutcome::Won, connection);
    SendEndOfGame(connection, corvane::RESULT_WIN);
    // A loss found in the send above may have ended the game already; the
    // opponent is then -1 and is sent nothing.
    SendEndOfGame(m_Referee.GetOpponent(connection), corvane::RESULT_LOSE);
    EndGame(judged.game);
    return true;
}

bool CServerCore::CheckForDraw(int connection) {
    const MoveJudgement judged = m_Referee.JudgeMove(connection);
    if (judged.outcome != MoveOutcome::Drawn) {
        return false;
    }
    m_pObserver->OnGameJudged(judged.game, GameOutcome::Drawn, connection);
    SendEndOfGame(connection, corvane::RESULT_DRAW);
    SendEndOfGame(m_Referee.GetOpponent(connection), corvane::RESULT_DRAW);
    EndGame(judged.game);
    return true;
}

void CServerCore::EndGame(int game) {
    const GameSlot slot = m_Referee.Games()[game];
    // The requester's connection goes first, whoever made the last move.
    if (m_Connections[slot.connectionA].inUse) {
        CloseConnection(slot.connectionA);
    }
    if (m_Connections[slot.connectionB].inUse) {
        CloseConnection(slot.connectionB);
    }
    m_Referee.FreeGame(game);
    DisplayGameCount();
}

void CServerCore::AbandonGame(int game, int connection) {
    const GameSlot slot = m_Referee.Games()[game];
    if (connection == slot.connectionA || connection == slot.connectionB) {
        m_pObserver->OnGameJudged(game, GameOutcome::Abandoned, connection);
    }
    if (connection == slot.connectionA) {
        CloseConnection(connection);
        SendEndOfGame(slot.connectionB, corvane::RESULT_OPPONENT_LEFT);
    } else if (connection == slot.connectionB) {
        CloseConnection(connection);
        SendEndOfGame(slot.connectionA, corvane::RESULT_OPPONENT_LEFT);
    } else {
        return;
    }
    m_Referee.FreeGame(game);
    DisplayGameCount();
}

} // namespace server
