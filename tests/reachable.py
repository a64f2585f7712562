"""Copies of what a test runs as another user, where that user can reach
them. The build tree may lie in a folder that only its owner can enter (a
clone in a private temporary folder, say): an ordinary user could then run
neither signals-check nor the programs, and a sandbox that gives the
programs a user of their own could not either."""
import atexit
import os
import shutil
import tempfile


def copies(checker, *paths):
    """Copies of signals-check (with the build's programs beside it, and
    its checks) and of each of `paths` (files or folders of the same build),
    at the same places as in the build, in a temporary folder that every
    user may enter, removed as the test ends. Returns the copy of the
    checker, then those of `paths`."""
    bin_dir = os.path.dirname(os.path.abspath(checker))
    build = os.path.dirname(bin_dir)
    folder = tempfile.mkdtemp(prefix="reachable-")
    atexit.register(shutil.rmtree, folder, True)
    os.chmod(folder, 0o755)

    def place(path):
        relative = os.path.relpath(os.path.abspath(path), build)
        if relative.startswith(os.pardir):
            raise ValueError(f"{path} is not in the build {build}")
        return os.path.join(folder, relative)

    for path in (bin_dir, os.path.join(build, "libexec")) + paths:
        if os.path.isdir(path):
            shutil.copytree(path, place(path), symlinks=True)
        else:
            os.makedirs(os.path.dirname(place(path)), exist_ok=True)
            shutil.copy2(path, place(path))
    return [place(checker)] + [place(path) for path in paths]
