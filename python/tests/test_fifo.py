"""A FIFO without a writer is refused at once, not waited on."""
import os
import signal

import pytest

import xrb


@pytest.mark.parametrize("mode", ["r", "r+", "w"])
def test_open_of_a_fifo_fails_without_blocking(tmp_path, mode):
    fifo = tmp_path / "pipe.xrb"
    os.mkfifo(fifo)
    signal.alarm(10)  # a blocked open would end the test run here
    try:
        with pytest.raises(xrb.Error, match="pipe.xrb"):
            xrb.open(fifo, mode)
    finally:
        signal.alarm(0)
    assert os.path.exists(fifo)
