package com.orvo.velk.daemon.velkd;

import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.net.DatagramPacket;
import java.net.DatagramSocket;
import java.net.InetAddress;
import java.net.InetSocketAddress;
import java.net.ServerSocket;
import java.net.Socket;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.attribute.PosixFilePermissions;
import java.security.SecureRandom;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.ArrayBlockingQueue;
import java.util.concurrent.RejectedExecutionException;
import java.util.concurrent.ThreadPoolExecutor;
import java.util.concurrent.TimeUnit;

/**
 * The reference Tesmar daemon: answers the admin-port query on its UDP daemon
 * port and serves admin connections on an ephemeral loopback port.
 *
 * Arguments: the install directory and the properties directory.  It writes
 * nothing to standard output, which it shares with the tool that launched it.
 */
public final class Daemon {
    private static final int DEFAULT_DAEMON_PORT = 3809;
    private static final int PORT_QUERY_BYTE = 0x01;
    private static final int GREETING_ACCEPTED = 0x01;
    private static final int GREETING_REFUSED = 0x00;
    private static final int TOKEN_LENGTH = 20;
    private static final int OP_CHANGE_DETECT = 1;
    private static final int OP_RELOAD = 6;
    private static final int OP_STATUS = 9;
    private static final int OP_STOP = 10;
    private static final int SESSION_TIMEOUT_MS = 10_000;
    private static final int SESSION_THREADS = 4;
    // velkd tries once and reads a busy greeting as "Not running": a few
    // hundred administrators' calls at once must wait their turn, not be
    // turned away.  A session takes milliseconds, so a queue this long is
    // served well within velkd's greeting wait.
    private static final int SESSION_QUEUE = 256;
    private static final int ADMIN_BACKLOG = 256;
    private static final String TOKEN_ALPHABET =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

    private final DatagramSocket portSocket;
    private final ServerSocket adminSocket;
    private final Path tokenFile;
    private final byte[] token;
    private final ThreadPoolExecutor sessions;
    private final Thread portThread = new Thread(this::answerPortQueries, "velkd-port");

    private Daemon(DatagramSocket portSocket, ServerSocket adminSocket, Path tokenFile, byte[] token) {
        this.portSocket = portSocket;
        this.adminSocket = adminSocket;
        this.tokenFile = tokenFile;
        this.token = token;
        this.sessions = new ThreadPoolExecutor(SESSION_THREADS, SESSION_THREADS, 0, TimeUnit.MILLISECONDS,
            new ArrayBlockingQueue<>(SESSION_QUEUE));
    }

    public static void main(String[] args) {
        if (args.length != 2) {
            System.err.println("usage: Daemon INSTALL_DIR PROPERTIES_DIR");
            System.exit(2);
        }
        int daemonPort = readDaemonPort(Paths.get(args[1]));
        InetAddress loopback = InetAddress.getLoopbackAddress();
        DatagramSocket portSocket = null;
        ServerSocket adminSocket = null;
        Path tokenFile = null;
        try {
            portSocket = new DatagramSocket(new InetSocketAddress(loopback, daemonPort));
            adminSocket = new ServerSocket(0, ADMIN_BACKLOG, loopback);
            byte[] token = newToken();
            tokenFile = writeTokenFile(token);
            Daemon daemon = new Daemon(portSocket, adminSocket, tokenFile, token);
            daemon.run();
        } catch (IOException | RuntimeException e) {
            System.err.println("velkd daemon: cannot start: " + e);
            closeQuietly(portSocket);
            closeQuietly(adminSocket);
            deleteQuietly(tokenFile);
            System.exit(1);
        }
    }

    /** DaemonPort from velkd.properties, then os.properties: the last one read wins. */
    static int readDaemonPort(Path propertiesDir) {
        int port = DEFAULT_DAEMON_PORT;
        for (String name : new String[] {"velkd.properties", "os.properties"}) {
            List<String> lines;
            try {
                lines = Files.readAllLines(propertiesDir.resolve(name), StandardCharsets.ISO_8859_1);
            } catch (IOException e) {
                continue;
            }
            for (String line : lines) {
                int eq = line.indexOf('=');
                if (eq < 0 || !line.substring(0, eq).trim().equals("DaemonPort"))
                    continue;
                try {
                    port = Integer.parseInt(line.substring(eq + 1).trim());
                } catch (NumberFormatException e) {
                    // An unreadable value leaves the port read before it.
                }
            }
        }
        return port;
    }

    private static byte[] newToken() {
        SecureRandom random = new SecureRandom();
        byte[] token = new byte[32];
        for (int i = 0; i < token.length; ++i)
            token[i] = (byte) TOKEN_ALPHABET.charAt(random.nextInt(TOKEN_ALPHABET.length()));
        return token;
    }

    private static Path writeTokenFile(byte[] token) throws IOException {
        Path file = Files.createTempFile("velkd-token-", "",
            PosixFilePermissions.asFileAttribute(PosixFilePermissions.fromString("rw-------")));
        byte[] line = Arrays.copyOf(token, token.length + 1);
        line[token.length] = '\n';
        Files.write(file, line);
        return file;
    }

    private void run() {
        Runtime.getRuntime().addShutdownHook(new Thread(this::cleanUp, "velkd-cleanup"));
        portThread.setDaemon(true);
        portThread.start();
        acceptAdminConnections();
    }

    private void answerPortQueries() {
        byte[] reply = (adminSocket.getLocalPort() + "\0").getBytes(StandardCharsets.US_ASCII);
        byte[] buffer = new byte[64];
        while (!portSocket.isClosed()) {
            DatagramPacket query = new DatagramPacket(buffer, buffer.length);
            try {
                portSocket.receive(query);
                if (query.getLength() != 1 || (buffer[0] & 0xff) != PORT_QUERY_BYTE)
                    continue;
                portSocket.send(new DatagramPacket(reply, reply.length, query.getSocketAddress()));
            } catch (IOException e) {
                if (portSocket.isClosed())
                    return;
            }
        }
    }

    private void acceptAdminConnections() {
        while (!adminSocket.isClosed()) {
            Socket connection;
            try {
                connection = adminSocket.accept();
            } catch (IOException e) {
                if (adminSocket.isClosed())
                    return;
                continue;
            }
            try {
                sessions.execute(() -> serve(connection));
            } catch (RejectedExecutionException e) {
                turnAway(connection);
            }
        }
    }

    /** Too many sessions at once: the greeting says busy. */
    private static void turnAway(Socket connection) {
        try (Socket c = connection) {
            c.getOutputStream().write(GREETING_REFUSED);
        } catch (IOException e) {
            // The peer learns nothing more than a closed connection.
        }
    }

    private void serve(Socket connection) {
        boolean stop = false;
        try (Socket c = connection) {
            c.setSoTimeout(SESSION_TIMEOUT_MS);
            c.setTcpNoDelay(true);
            InputStream in = c.getInputStream();
            OutputStream out = c.getOutputStream();
            out.write(GREETING_ACCEPTED);
            byte[] path = tokenFile.toString().getBytes(StandardCharsets.UTF_8);
            byte[] pathMessage = Arrays.copyOf(path, path.length + 1);
            out.write(pathMessage);
            out.flush();
            byte[] offered = in.readNBytes(TOKEN_LENGTH);
            boolean accepted = offered.length == TOKEN_LENGTH
                && Arrays.equals(offered, Arrays.copyOf(token, TOKEN_LENGTH));
            out.write(accepted ? 0 : 1);
            out.flush();
            if (!accepted)
                return;
            int request = in.read();
            if (request < 0)
                return;
            stop = request == OP_STOP;
            // Before the answer to stop goes out, the ports close: a status
            // query that follows the answer is refused at once instead of
            // waiting for a reply that never comes.
            if (stop)
                closePorts();
            out.write(answer(request));
            out.flush();
        } catch (IOException e) {
            // A peer that goes away or stays silent ends its own session.
        }
        if (stop)
            stop();
    }

    private static int answer(int request) {
        switch (request) {
        case OP_STATUS:
        case OP_RELOAD:
        case OP_CHANGE_DETECT:
        case OP_STOP:
            return 0;
        default:
            return 1;
        }
    }

    /** Closes both ports for good.  The socket of a blocked receive is only
     * released once that receive has ended, so wait for it, briefly. */
    private void closePorts() {
        closeQuietly(portSocket);
        closeQuietly(adminSocket);
        try {
            portThread.join(1000);
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
    }

    private void stop() {
        closeQuietly(portSocket);
        closeQuietly(adminSocket);
        System.exit(0);
    }

    private void cleanUp() {
        closeQuietly(portSocket);
        closeQuietly(adminSocket);
        deleteQuietly(tokenFile);
    }

    private static void closeQuietly(AutoCloseable c) {
        if (c == null)
            return;
        try {
            c.close();
        } catch (Exception e) {
            // Closing at the end: nothing left to tell.
        }
    }

    private static void deleteQuietly(Path file) {
        if (file == null)
            return;
        try {
            Files.deleteIfExists(file);
        } catch (IOException e) {
            // The file lives in the temporary directory; it is cleaned up there.
        }
    }
}
