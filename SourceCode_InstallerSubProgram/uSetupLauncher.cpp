/*
 * Turns the command line into one command, checks its folder arguments and carries it out. The
 * sub-module commands go to TSubModuleSetup, CP and DL go to the folder routines, and anything
 * else runs the full setup. ParseSetupCommandLine feeds CheckSetupCommand, and Execute acts only
 * when that check returns an empty problem; otherwise it shows the problem as a warning. The
 * constructor fills every unset service before it builds the sub-module from the same options, so
 * both share one UI, runner and OS object. RunMainSetup catches std::exception and shows it as a
 * warning.
 */
#include "uSetupLauncher.h"

#include "uFileVersion.h"
#include "uTQIniFile.h"
#include "uTQRegistry.h"
#include "uSetupRoutines.h"
#include "uTQError.h"

#include <QDir>
#include <QFileInfo>

namespace {

// The position in this table is the command kind, in the order of TSetupCommandKind;
// GetCommandKind scans exactly these six entries.
const char *const kWords[] = {"ST", "IN", "DE", "UP", "CP", "DL"};

// Runs in the constructor after the defaults are filled in, so the sub-module gets the same
// runner, UI and OS objects as the launcher.
TSubModuleOptions subModuleOptions(const TSetupLauncherOptions &o)
{
    TSubModuleOptions s;
    s.os = o.os;
    s.runner = o.runner;
    s.ui = o.ui;
    s.pause = o.pause;
    s.settleMilliseconds = o.settleMilliseconds;
    s.uninstallInfoFolder = o.uninstallInfoFolder;
    return s;
}

// An absolute folder path with a trailing "/"; empty stays empty.
QString absoluteFolder(const QString &path)
{
    if (path.isEmpty())
        return {};
    // Relative paths are resolved against the current folder and cleaned of "." and ".." parts.
    // For example, "out" with current folder /home/u gives "/home/u/out/".
    return WithTrailingSeparator(QDir::cleanPath(QDir::current().absoluteFilePath(path)));
}

QString withoutTrailingSeparator(QString path)
{
    // Every trailing "/" is removed, so "/" alone becomes empty.
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

} // namespace

int GetCommandKind(const QString &word)
{
    // A case-insensitive linear scan, so "in" and "IN" both give 1.
    for (int i = 0; i < 6; ++i)
        if (word.compare(QLatin1String(kWords[i]), Qt::CaseInsensitive) == 0)
            return i;
    return kCommandNone;
}

// Arguments before the first command word are skipped, the program path among them. The next two
// arguments become path1 and path2, and any later ones are ignored, even another command word.
// Example: {"setup", "x", "cp", "a", "b", "c"} gives kind 4, path1 "a/", path2 "b". With no
// command word the kind stays kCommandNone, which Execute treats as the full setup.
TSetupCommand ParseSetupCommandLine(const QStringList &arguments)
{
    TSetupCommand command;
    int pathsTaken = -1; // -1: no command word yet
    for (const QString &argument : arguments) {
        if (pathsTaken < 0) {
            const int kind = GetCommandKind(argument);
            if (kind != kCommandNone) {
                command.kind = kind;
                pathsTaken = 0;
            }
        } else if (pathsTaken == 0) {
            // The trailing separator added here is stripped again by folderProblem before the path
            // is tested.
            command.path1 = WithTrailingSeparator(argument);
            pathsTaken = 1;
        } else if (pathsTaken == 1) {
            command.path2 = argument;
            pathsTaken = 2;
        }
    }
    return command;
}

namespace {

enum class Need { Optional, Required };

// The reason a folder argument is unusable; empty when it is an existing folder (or an optional
// one that was not given).
QString folderProblem(const QString &path, Need need, const char *missing, const char *absent,
                      const char *notFolder)
{
    if (path.isEmpty())
        return need == Need::Required ? QString::fromUtf8(missing) : QString();
    // The first path comes with a trailing "/", which would hide a file of that name.
    QString plain = path;
    // Stopping at size 1 keeps a lone "/" intact, so the root is still tested as a folder.
    while (plain.size() > 1 && plain.endsWith(QLatin1Char('/')))
        plain.chop(1);
    // A relative path is resolved against the current folder, just as the command will later use
    // it.
    const QFileInfo info(QDir::current().absoluteFilePath(plain));
    if (!info.exists())
        return QString::fromUtf8(absent) + plain;
    if (!info.isDir())
        return QString::fromUtf8(notFolder) + plain;
    return {};
}

} // namespace

QString CheckSetupCommand(const TSetupCommand &command)
{
    QString problem;
    switch (command.kind) {
    case kCommandInstall:
    case kCommandRemove:
    case kCommandUpdate:
        // The source folder is checked only once the installation folder has passed, so at most
        // one problem is reported.
        problem = folderProblem(command.path1, Need::Required, "インストール先フォルダが指定されていません。",
                                "インストール先フォルダが存在しません。", "インストール先がフォルダではありません。");
        if (problem.isEmpty())
            problem = folderProblem(command.path2, command.kind == kCommandRemove ? Need::Optional : Need::Required,
                                    "インストール元フォルダが指定されていません。",
                                    "インストール元フォルダが存在しません。",
                                    "インストール元がフォルダではありません。");
        return problem;
    case kCommandCopy:
        problem = folderProblem(command.path1, Need::Required, "コピー元フォルダが指定されていません。",
                                "コピー元フォルダが存在しません。", "コピー元がフォルダではありません。");
        if (!problem.isEmpty())
            return problem;
        if (command.path2.isEmpty())
            return QString::fromUtf8("コピー先フォルダが指定されていません。");
        // A missing copy target is accepted because CopyFolderFiles creates it; only an existing
        // non-folder is refused.
        if (QFileInfo::exists(command.path2) && !QFileInfo(command.path2).isDir())
            return QString::fromUtf8("コピー先がフォルダではありません。") + command.path2;
        return {};
    case kCommandDelete: {
        problem = folderProblem(command.path1, Need::Required, "削除するフォルダが指定されていません。",
                                "削除するフォルダが存在しません。", "削除する対象がフォルダではありません。");
        if (!problem.isEmpty())
            return problem;
        const QString path = QDir::cleanPath(QDir::current().absoluteFilePath(command.path1));
        // Both the cleaned form and the canonical form are compared with "/". This catches
        // "/tmp/.." as well as a link that resolves to the root.
        if (path == QLatin1String("/") || QFileInfo(path).canonicalFilePath() == QLatin1String("/"))
            return QString::fromUtf8("ルートフォルダは削除出来ません。") + command.path1;
        if (IsCurrentFolderOrAncestor(path))
            return QString::fromUtf8("現在のフォルダとその上位のフォルダは削除出来ません。") + command.path1;
        return {};
    }
    default:
        return {};
    }
}

TSetupLauncher::TSetupLauncher(TSetupLauncherOptions options)
    : m_options([&] {
          if (!options.os)
              options.os = CreateOperationSystemInfo();
          if (!options.runner)
              options.runner = std::make_shared<THandleWindowsProcess>();
          if (!options.ui)
              options.ui = std::make_shared<TConsoleSetupUi>();
          if (options.registryFile.isEmpty())
              options.registryFile = RegistryFilePath();
          // The trailing "/" lets file names be appended directly. An empty folder stays empty,
          // which leaves those names relative to the current folder.
          options.programFolder = WithTrailingSeparator(options.programFolder);
          return options;
      }()),
      m_subModule(subModuleOptions(m_options))
{
}

bool TSetupLauncher::Execute(const TSetupCommand &command)
{
    // Checking first ensures that no command acts on a path that failed the check.
    const QString problem = CheckSetupCommand(command);
    if (!problem.isEmpty()) {
        m_options.ui->ShowWarning(problem);
        return false;
    }
    switch (command.kind) {
    case kCommandInstall:
    case kCommandRemove:
    case kCommandUpdate:
        // path2 is made absolute against the current folder; an empty path2, which only removal
        // accepts, stays empty.
        m_subModule.RunSubModuleSetup(static_cast<TSubModuleMode>(command.kind), absoluteFolder(command.path1),
                                      command.path2.isEmpty() ? QString()
                                                              : QDir::current().absoluteFilePath(command.path2));
        return true;
    case kCommandCopy:
        // CopyFolderFiles returns nothing, so success is judged only by whether the target folder
        // exists afterwards.
        CopyFolderFiles(command.path1, command.path2);
        if (!QFileInfo(command.path2).isDir()) {
            m_options.ui->ShowWarning(QString::fromUtf8("コピー先フォルダを作成出来ません。") + command.path2);
            return false;
        }
        return true;
    case kCommandDelete:
        if (!DeleteFolderTree(command.path1)) {
            m_options.ui->ShowWarning(QString::fromUtf8("フォルダを削除出来ません。") + command.path1);
            return false;
        }
        return true;
    default:
        RunMainSetup();
        return true;
    }
}

QString TSetupLauncher::ReadAppPath(const QString &valueName) const
{
    return TQRegistry(m_options.registryFile).ReadValue(QString::fromLatin1(kAppPathsKey), valueName);
}

QString TSetupLauncher::WindowsInstallerFile() const
{
    // A path set explicitly wins over setup.ini and the system folder, even when it is empty; an
    // empty path then means there is no check.
    if (m_options.windowsInstallerFile)
        return *m_options.windowsInstallerFile;
    const TQIniFile settings(m_options.programFolder + QStringLiteral("setup.ini"), TQIniFile::Encoding::Utf8);
    const QString configured = settings.ReadString(QStringLiteral("setup"), QStringLiteral("msiexec"));
    if (!configured.isEmpty())
        return QDir(m_options.programFolder).absoluteFilePath(configured);
    const QString systemDir = m_options.os->GetSystemDir();
    return systemDir.isEmpty() ? QString() : WithTrailingSeparator(systemDir) + QStringLiteral("msiexec.exe");
}

bool TSetupLauncher::IsWindowsInstallerMissing() const
{
    const QString file = WindowsInstallerFile();
    if (file.isEmpty())
        return false; // no Windows Installer on this system, and none needed
    if (!QFileInfo(file).isFile())
        return true;
    // The major version is field 1 of the version text. "3.1.4000.1" gives 3, which is new enough;
    // "1.10" gives 1, which counts as missing. A major field that ParseStrictInteger rejects, an
    // empty one included, falls back to 2 and passes.
    const QString major = GetDelimitedField(GetFileVersionText(file), 1, QStringLiteral("."));
    return ParseStrictInteger(major).value_or(2) < 2;
}

QString TSetupLauncher::MainInstallerArgument() const
{
    const QString folder = withoutTrailingSeparator(m_options.programFolder);
    // The folder is quoted for the installer's property parser: a quote inside it would end the
    // value and let the rest pass as further properties.
    if (folder.contains(QLatin1Char('"')))
        throw TQError(QString::fromUtf8("フォルダ名に使用出来ない文字（\"）が含まれています。\r\n") + folder);
    // Example: programFolder "C:/app/" gives /vMYPAHT="C:/app".
    return QStringLiteral("/vMYPAHT=\"") + folder + QLatin1Char('"');
}

void TSetupLauncher::RunMainSetup()
{
    // Any std::exception thrown below, including the quote refusal in MainInstallerArgument, ends
    // the setup with one warning.
    try {
        const QString installer = m_options.programFolder + QStringLiteral("korvelsetup.exe");
        // When the check fails, the Windows Installer setup program for the system type is started
        // without waiting and this run stops. The user then runs setup again.
        if (IsWindowsInstallerMissing()) {
            m_options.ui->ShowInformation(QString::fromUtf8(
                "Windows インストーラが無いか、バージョンが古いです。\r\n"
                "Windows インストーラのセットアップを開始します。\r\n"
                "セットアップが終了しましたら、再度、SETUP.EXEを実行してください。"));
            m_options.runner->ShellOpen(m_options.programFolder
                                            + (m_options.os->IsNT() ? QStringLiteral("instmsiw.exe")
                                                                    : QStringLiteral("instmsia.exe")),
                                        {});
            return;
        }
        if (!QFileInfo(installer).isFile())
            throw TQError(QString::fromUtf8("korvelsetup.exeが見つかりません。"));
        const QString argument = MainInstallerArgument();
        // Only whether the main installer started decides here; its exit code and a crash are not
        // read.
        if (!m_options.runner->RunAndWait(installer, {argument}).started)
            throw TQError(QString::fromUtf8("korvelsetup.exeを起動出来ません。"));
        // The installation folder is read from the registry after the main installer ends. When
        // the value is missing, the folder is empty, no marker file is found, and the sub-module
        // install does nothing.
        const QString installFolder = ReadAppPath(QStringLiteral("Path"));
        m_subModule.RunSubModuleSetup(TSubModuleMode::Install, absoluteFolder(installFolder),
                                      m_options.programFolder);
        m_options.ui->ShowInformation(QString::fromUtf8("アプリケーションのセットアップを完了しました。"));
    } catch (const std::exception &e) {
        m_options.ui->ShowWarning(QString::fromUtf8(e.what()));
    }
}
