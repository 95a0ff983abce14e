package com.orvo.velk.daemon.velkd;

/** Placeholder: the reference daemon. */
public final class Daemon {
    private Daemon() {}

    public static void main(String[] args) {
        System.exit(1);
    }
}
