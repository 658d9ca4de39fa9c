"""A FIFO without a writer is refused at once, not waited on."""
import os

import pytest


@pytest.mark.parametrize("command", [("info",), ("dump",), ("validate",), ("recover",)])
def test_a_fifo_is_refused_without_blocking(xrbtool, tmp_path, command):
    fifo = tmp_path / "pipe.xrb"
    os.mkfifo(fifo)
    args = list(command) + [fifo] + ([tmp_path / "out.xrb"] if command == ("recover",) else [])
    result = xrbtool(*args)  # the fixture's timeout ends a blocked run
    assert result.rc == 2, result
    assert "not a regular file" in result.err, result
