// Ravlok @PROJECT_VERSION@ - compare.js file1 file2
// Prints "same bytes" when the two files hold the same bytes, and nothing
// otherwise; install.cmd /settings asks it (cscript //nologo compare.js ...).
// Windows Script Host reads files only as text, so each file is read in both
// ways it knows: as ANSI text, which tells every byte apart in a single-byte
// code page, and as UTF-16 text, two bytes at a time, which tells every pair
// apart. Two files of the same size that differ read differently in one of
// the two, with one exception: in a double-byte code page, a file of an odd
// size whose last two bytes form no character.
var given = WScript.Arguments;
var files = new ActiveXObject("Scripting.FileSystemObject");
var kForReading = 1, kAnsi = 0, kUtf16 = -1;

function Text(path, format) {
    var stream = files.OpenTextFile(path, kForReading, false, format);
    var text = stream.AtEndOfStream ? "" : stream.ReadAll();
    stream.Close();
    return text;
}

if (given.length == 2) {
    var first = given.Item(0), second = given.Item(1);
    var size = files.GetFile(first).Size;
    var same = size == files.GetFile(second).Size && Text(first, kAnsi) == Text(second, kAnsi);
    if (same && size % 2 == 0) same = Text(first, kUtf16) == Text(second, kUtf16);
    if (same) WScript.Echo("same bytes");
}
