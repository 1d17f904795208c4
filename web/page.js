// The page of a Corvane server: it takes each new state the server pushes on
// its WebSocket and shows it. Everything a player typed (aliases) reaches the
// page as text: the page builds its elements itself and sets only their
// textContent, never markup.
"use strict";

(function () {
    const RETRY_MS = [1000, 2000, 5000, 10000];
    const TOO_MANY_VIEWERS = 4013;
    let failures = 0;

    function byId(id) {
        return document.getElementById(id);
    }

    function element(tag, className, text) {
        const made = document.createElement(tag);
        if (className) {
            made.className = className;
        }
        if (text !== undefined) {
            made.textContent = text;
        }
        return made;
    }

    function showIf(id, shown) {
        byId(id).hidden = !shown;
    }

    function setStatus(text, live) {
        const status = byId("status");
        status.textContent = text;
        status.classList.toggle("live", live);
    }

    function markClass(mark) {
        return mark === "X" ? "mark-x" : mark === "0" ? "mark-o" : "";
    }

    function showServer(server, clients) {
        byId("server-name").textContent = server.name;
        byId("server-where").textContent = "Players connect to " + server.address +
            ", port " + server.port + ".";
        byId("clients").textContent = String(clients);
        byId("clients-word").textContent = clients === 1 ? "client" : "clients";
        document.title = server.name + " – Corvane";
    }

    function showPlayers(players) {
        const sorted = players.slice().sort(function (a, b) {
            return a.toLowerCase() < b.toLowerCase() ? -1 : a.toLowerCase() > b.toLowerCase() ? 1 : 0;
        });
        byId("players").replaceChildren(...sorted.map(function (alias) {
            return element("li", "player", alias);
        }));
        showIf("no-players", players.length === 0);
    }

    function playerLine(mark, alias, toMove) {
        const line = element("p", "side" + (toMove ? " to-move" : ""));
        line.append(element("span", "mark " + markClass(mark), mark),
                    element("span", "alias", alias));
        if (toMove) {
            line.append(element("span", "turn", "to move"));
        }
        return line;
    }

    function gameCard(game) {
        const card = element("article", "game");
        card.append(element("h3", "game-name", game.name));
        const board = element("div", "board");
        board.setAttribute("role", "img");
        board.setAttribute("aria-label", "The board of " + game.name);
        for (const mark of game.board) {
            board.append(element("span", "cell " + markClass(mark), mark === " " ? "" : mark));
        }
        card.append(board,
                    playerLine("X", game.x, game.next === "X"),
                    playerLine("0", game.o, game.next === "0"));
        return card;
    }

    function showGames(games) {
        byId("games").replaceChildren(...games.map(gameCard));
        showIf("no-games", games.length === 0);
    }

    function outcomeText(result) {
        const other = result.by === result.requester ? result.opponent : result.requester;
        if (result.outcome === "won") {
            return result.by + " beat " + other;
        }
        if (result.outcome === "abandoned") {
            return result.by + " left the game against " + other;
        }
        return result.requester + " and " + result.opponent + " drew";
    }

    function timeText(at) {
        const when = new Date(at);
        if (isNaN(when.getTime())) {
            return "";
        }
        return when.toLocaleTimeString([], {hour: "2-digit", minute: "2-digit"});
    }

    function showResults(results) {
        byId("results").replaceChildren(...results.map(function (result) {
            const item = element("li", "result result-" + result.outcome);
            const time = element("time", "when", timeText(result.at));
            time.dateTime = result.at;
            item.append(time, element("span", "what", outcomeText(result)));
            return item;
        }));
        showIf("no-results", results.length === 0);
    }

    function showLeague(league) {
        byId("league-rows").replaceChildren(...league.map(function (standing, index) {
            const row = element("tr");
            row.append(element("td", "rank", String(index + 1)),
                       element("td", "alias", standing.alias));
            for (const count of ["played", "won", "drawn", "lost", "left"]) {
                row.append(element("td", "number " + count, String(standing[count])));
            }
            return row;
        }));
        showIf("league", league.length > 0);
        showIf("no-league", league.length === 0);
    }

    function show(state) {
        showServer(state.server, state.clients);
        showPlayers(state.players);
        showGames(state.games);
        showResults(state.results);
        showLeague(state.league);
    }

    function connect() {
        const scheme = location.protocol === "https:" ? "wss://" : "ws://";
        const socket = new WebSocket(scheme + location.host + "/live");
        socket.onmessage = function (event) {
            let state;
            try {
                state = JSON.parse(event.data);
            } catch (error) {
                return;
            }
            failures = 0;
            show(state);
            setStatus("Live", true);
        };
        socket.onclose = function (event) {
            const wait = RETRY_MS[Math.min(failures, RETRY_MS.length - 1)];
            failures += 1;
            setStatus(event.code === TOO_MANY_VIEWERS
                ? "The page has as many viewers as it can take; trying again…"
                : "Not connected to the server; trying again…", false);
            setTimeout(connect, wait);
        };
    }

    connect();
})();
