<?xml version="1.0" encoding="UTF-8"?>
<!--
  報告書管理ファイル（REPORT.XML、REP04.DTD）の変換。contents 401「報告書」へ取り込みます。
  報告書ファイル情報一件が item「報告書」一件（報告書ファイルは REPORT フォルダ）、
  報告書オリジナルファイル情報はその子 item「オリジナルファイル」（REPORT/ORG フォルダ）です。
  報告書名は SITE.XML の階層定義の元になります。
-->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="xml" encoding="UTF-8" indent="yes"/>

  <!-- 大きな管理ファイルは parts 回に分けて同時に変換され、結果が順に取り込まれます。part 回目は
       item にする要素を parts 等分した part 番目の並びだけを変換します（既定の 1／1 は全件）。 -->
  <xsl:param name="part" select="1"/>
  <xsl:param name="parts" select="1"/>

  <xsl:template match="/">
    <xsl:apply-templates select="*"/>
  </xsl:template>

  <xsl:template match="/*">
    <site>
      <contents id="401" name="報告書" value="報告書" count="">
        <xsl:variable name="all" select="報告書ファイル情報"/>
        <xsl:variable name="from" select="floor(($part - 1) * count($all) div $parts)"/>
        <xsl:variable name="to" select="floor($part * count($all) div $parts)"/>
        <xsl:apply-templates select="$all[position() &gt; $from and position() &lt;= $to]"/>
      </contents>
    </site>
  </xsl:template>

  <xsl:template match="報告書ファイル情報">
    <xsl:variable name="file" select="normalize-space(報告書ファイル名)"/>
    <item id="" name="報告書" value="報告書">
      <sf name="報告書名" value="{normalize-space(報告書名)}"/>
      <sf name="報告書ファイル名" value="{$file}"/>
      <sf name="報告書ファイル日本語名" value="{normalize-space(報告書ファイル日本語名)}"/>
      <sf name="報告書ファイル作成ソフトウェア名" value="{normalize-space(報告書ファイル作成ソフトウェア名)}"/>
      <xsl:if test="$file != ''">
        <xsl:call-template name="res">
          <xsl:with-param name="path" select="''"/>
          <xsl:with-param name="name" select="$file"/>
        </xsl:call-template>
      </xsl:if>
      <xsl:apply-templates select="報告書オリジナルファイル情報[normalize-space(報告書オリジナルファイル名) != '']"/>
    </item>
  </xsl:template>

  <xsl:template match="報告書オリジナルファイル情報">
    <xsl:variable name="file" select="normalize-space(報告書オリジナルファイル名)"/>
    <item id="" name="オリジナルファイル" value="オリジナルファイル">
      <sf name="報告書オリジナルファイル名" value="{$file}"/>
      <sf name="報告書オリジナルファイル日本語名" value="{normalize-space(報告書オリジナルファイル日本語名)}"/>
      <sf name="報告書オリジナルファイル作成ソフトウェア名" value="{normalize-space(報告書オリジナルファイル作成ソフトウェア名)}"/>
      <xsl:call-template name="res">
        <xsl:with-param name="path" select="'ORG'"/>
        <xsl:with-param name="name" select="$file"/>
      </xsl:call-template>
    </item>
  </xsl:template>

  <!-- item のファイル。場所は取込みの際に探されます（それまで localeid は "0"）。 -->
  <xsl:template name="res">
    <xsl:param name="path"/>
    <xsl:param name="name"/>
    <xsl:variable name="ext">
      <xsl:if test="contains($name, '.')">
        <xsl:call-template name="extension">
          <xsl:with-param name="name" select="substring-after($name, '.')"/>
        </xsl:call-template>
      </xsl:if>
    </xsl:variable>
    <res path="{$path}" name="{$name}" ext="{translate($ext, 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz')}" localeid="0"/>
  </xsl:template>

  <!-- ファイル名の最後の "." より後（最初の "." より後の文字列を渡して呼びます）。 -->
  <xsl:template name="extension">
    <xsl:param name="name"/>
    <xsl:choose>
      <xsl:when test="contains($name, '.')">
        <xsl:call-template name="extension">
          <xsl:with-param name="name" select="substring-after($name, '.')"/>
        </xsl:call-template>
      </xsl:when>
      <xsl:otherwise><xsl:value-of select="$name"/></xsl:otherwise>
    </xsl:choose>
  </xsl:template>
</xsl:stylesheet>
