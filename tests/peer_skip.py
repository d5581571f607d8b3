"""What a Python test does when a peer it needs is missing.

CTest reads exit status 77 as skipped (SKIP_RETURN_CODE). With
DOTS_REQUIRE_PEERS=1, as CI sets it, a missing peer is a failure instead;
the reason goes to DOTS_SKIP_LOG for the summary at the end of the run."""
import os

SKIPPED = 77


def peer_missing(reason):
    """The exit status of a run whose peer is missing: skipped (the reason
    logged), or a failure with DOTS_REQUIRE_PEERS=1."""
    if os.environ.get("DOTS_REQUIRE_PEERS") == "1":
        print("FAILED: %s, and DOTS_REQUIRE_PEERS=1" % reason)
        return 1
    print("SKIPPED: " + reason)
    if os.environ.get("DOTS_SKIP_LOG"):
        with open(os.environ["DOTS_SKIP_LOG"], "a") as log:
            log.write(reason + "\n")
    return SKIPPED
