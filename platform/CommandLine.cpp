/*
 * Parses the options and decides whether the program goes on or ends with a status.
 * ParseCommandLine adds help and version to a parser that already holds the program's own options,
 * then checks for errors before answering either. Print writes each message in the local encoding
 * and flushes it.
 */
#include "CommandLine.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

namespace platform {

namespace {

void Print(std::FILE* stream, const QString& text) {
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stream);
    std::fflush(stream);
}

} // namespace

std::optional<int> ParseCommandLine(QCommandLineParser& parser, int argc, char** argv,
                                    const char* description) {
    // No Qt application exists yet: which one to make depends on the options.
    const QString program = QString::fromLocal8Bit(argv[0]).section(QLatin1Char('/'), -1);
    QCoreApplication::setApplicationName(program);
    QCoreApplication::setApplicationVersion(QStringLiteral(CORVANE_VERSION));
    parser.setApplicationDescription(QString::fromUtf8(description));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();

    QStringList arguments;
    // The parser takes the first entry as the program name, so argv[0] goes in too.
    for (int i = 0; i < argc; ++i) {
        arguments << QString::fromLocal8Bit(argv[i]);
    }
    // parse() leaves positional arguments to the caller, so they are refused here; the message
    // names the first of them, even when an option was wrong too.
    if (!parser.parse(arguments) || !parser.positionalArguments().isEmpty()) {
        const QString error = parser.positionalArguments().isEmpty()
                                  ? parser.errorText()
                                  : QStringLiteral("Unexpected argument '%1'.")
                                        .arg(parser.positionalArguments().first());
        Print(stderr, QStringLiteral("%1: %2\nTry '%1 --help'.\n").arg(program, error));
        return 2;
    }
    // Errors came first, so --help beside an unknown option still returns 2.
    if (parser.isSet(help)) {
        // Without an application object Qt cannot name the program itself.
        Print(stdout, parser.helpText().replace(QStringLiteral("<executable_name>"), program));
        return 0;
    }
    if (parser.isSet(version)) {
        Print(stdout, QStringLiteral("%1 %2\n").arg(program, QStringLiteral(CORVANE_VERSION)));
        return 0;
    }
    return std::nullopt;
}

} // namespace platform
